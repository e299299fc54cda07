/*
 * Declares the routine that clears a row from a given column.
 */
#pragma once
#include <cstdint>

#include "run/door.h"

namespace kv {

void ERASEEOL(Door& door, int16_t row, int16_t col, int16_t back);

}  // namespace kv
