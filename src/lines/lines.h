#pragma once
#include <cstdint>
#include <string>

#include "door/door.h"

namespace kv {

// row, col and length are clamped in the caller's variables. unused1 and
// unused2 stand at the call site between style and fore and are not read.
void DRAWLINE(Door& door, int16_t& row, int16_t& col, int16_t& length, std::string direction,
              int16_t ends, int16_t style, int16_t unused1, int16_t unused2, int16_t fore,
              int16_t back);

}  // namespace kv
