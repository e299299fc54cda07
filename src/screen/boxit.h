#pragma once
#include <cstdint>
#include <string>

#include "run/door.h"

namespace kv {

// The box DRAWBOX draws: DRAWBOX(door, {.top = 1, .left = 1, .bottom = 19,
// .right = 79, .style = 2, .frameFore = 1, .shadow = 1}).
// A row or column of the frame: it has no default, so a call that forgets
// one does not compile (it would draw a box of one cell).
struct BoxEdge {
  BoxEdge(int16_t v) : value(v) {}  // implicit: .top = 3
  operator int16_t() const { return value; }
  int16_t value;
};
struct BoxOpts {
  BoxEdge top;  // the frame's outer rows and columns
  BoxEdge left;
  BoxEdge bottom;
  BoxEdge right;
  int16_t style = 1;  // 1 single, 2 double, 3 double sides, 4 double top and bottom
  int16_t frameFore = 15;
  int16_t frameBack = 0;
  int16_t fillFore = 0;  // the box is filled when either fill colour is non-zero
  int16_t fillBack = 0;
  int16_t fillChar = 32;  // character code of the fill
  int16_t shadow = 0;     // non-zero: a drop shadow
  std::string title{};    // empty: none
  int16_t titleFore = 15;
  int16_t titleBack = 0;
};

void DRAWBOX(Door& door, const BoxOpts& box);

}  // namespace kv
