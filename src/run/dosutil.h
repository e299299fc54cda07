// Small routines for file tests, the DOS version, block letters on
// the local screen and the exit code.
#pragma once
#include <cstdint>
#include <string>

#include "run/door.h"
#include "run/loop.h"  // PAUSESECS and WAITLOCALKEY are utility routines too

namespace kv {

int16_t FILEEXISTS(Door& door, const std::string& name);  // 0 exists, -1 not
int16_t CANOPEN(Door& door, const std::string& name);     // -1 can open, 0 not
void DOSVERSION(Door& door, int16_t& major, int16_t& minor);
void TEXTATTR(int16_t fore, int16_t back, int16_t& attr);
// Where and how BIGTEXT draws: BIGTEXT(door, "ERROR!", {.row = 8, .col = 15, .attr = attr}).
struct BigTextOpts {
  std::string fill{};  // its first character draws the letters; empty: the full block 0xDB
  int16_t row = 1;     // the letters' top row
  int16_t col = 1;     // the first letter's left column
  int16_t attr = 15;   // screen attribute, TEXTATTR's form
};
void BIGTEXT(Door& door, const std::string& text, const BigTextOpts& opts = {});
void LOCALBACKSPACE(Door& door, int16_t& row, int16_t& col);
void SETEXITCODE(Door& door, int16_t code);

// The 8x8 font of BIGTEXT for characters 32-127 (bit 7 the leftmost pixel).
const uint8_t* fontGlyph(uint8_t ch);

}  // namespace kv
