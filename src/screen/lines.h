#pragma once
#include <cstdint>
#include <string>

#include "run/door.h"

namespace kv {

// How DRAWLINE draws: DRAWLINE(door, row, col, length, {.direction = "V",
// .ends = 2, .style = 2, .fore = 1}). The board's calls carried two more
// numbers between style and fore that the procedure never read; they are gone.
struct LineOpts {
  std::string direction = "H";  // "H" or "V", either case
  int16_t ends = 0;             // 1 or 2: T-pieces joining a single or double frame
  int16_t style = 1;            // 1 single, 2 double
  int16_t fore = 15;
  int16_t back = 0;
};

// row, col and length are clamped in the caller's variables.
void DRAWLINE(Door& door, int16_t& row, int16_t& col, int16_t& length, const LineOpts& line);

}  // namespace kv
