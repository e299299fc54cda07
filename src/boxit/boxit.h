/*
 * Declares the single call that draws a titled box for a Door.
 */
#pragma once
#include <cstdint>
#include <string>

#include "door/door.h"

namespace kv {

// Corners go row before column; swapped int16_t arguments still compile.
void DRAWBOX(Door& door, int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t style,
             int16_t frameFore, int16_t frameBack, int16_t fillFore, int16_t fillBack,
             int16_t fillChar, int16_t shadow, const std::string& title, int16_t titleFore,
             int16_t titleBack);

}  // namespace kv
