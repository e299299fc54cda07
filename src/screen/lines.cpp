/*
 * Draws straight box-drawing lines, across or down, on both screens through SHOWTEXT. DRAWLINE
 * clamps the start and length, buildLine then chooses a character for every cell, and the finished
 * string is shown in one call across or one call per row down. buildLine reads the local screen,
 * so a line that crosses another has to be drawn after it to get a joined character. The tracked
 * cursor in door.cs is moved by the drawing and put back at the end.
 */
#include "screen/lines.h"

#include <algorithm>
#include <string>

#include "run/errors.h"
#include "run/numbers.h"
#include "screen/display.h"

namespace kv {
namespace {

// Code page 437 bytes: the body, then the left or top end, then the right or bottom end.
struct LinePieces {
  char line, first, last;
};

// With ends 2 and style 1 a single line meets a double frame: 0xC7 on the left, 0xB6 on the right.
// The last return serves ends 1 with style 1 and also any unlisted pair.
LinePieces horizontalPieces(int16_t ends, int16_t style) {
  if (ends == 0 && style == 1) return {'\xC4', '\xC4', '\xC4'};
  if (ends == 0 && style == 2) return {'\xCD', '\xCD', '\xCD'};
  if (ends == 1 && style == 2) return {'\xCD', '\xC6', '\xB5'};
  if (ends == 2 && style == 1) return {'\xC4', '\xC7', '\xB6'};
  if (ends == 2 && style == 2) return {'\xCD', '\xCC', '\xB9'};
  return {'\xC4', '\xC3', '\xB4'};
}

// Same choice as horizontalPieces, with first as the top end and last as the bottom one.
LinePieces verticalPieces(int16_t ends, int16_t style) {
  if (ends == 0 && style == 1) return {'\xB3', '\xB3', '\xB3'};
  if (ends == 0 && style == 2) return {'\xBA', '\xBA', '\xBA'};
  if (ends == 1 && style == 2) return {'\xBA', '\xD2', '\xD0'};
  if (ends == 2 && style == 1) return {'\xB3', '\xD1', '\xCF'};
  if (ends == 2 && style == 2) return {'\xBA', '\xCB', '\xCA'};
  return {'\xB3', '\xC2', '\xC1'};
}

// What a line draws over a cell that holds a line of the other direction.
char crossing(bool horizontal, char line, uint8_t under) {
  // Just the plain single and double lines of the other direction merge; a corner, T-piece or
  // crossing already in the cell is replaced by the line.
  if (horizontal) {
    const bool dbl = line == '\xCD';
    if (under == 0xBA) return dbl ? '\xCE' : '\xD7';
    if (under == 0xB3) return dbl ? '\xD8' : '\xC5';
  } else {
    const bool dbl = line == '\xBA';
    if (under == 0xCD) return dbl ? '\xCE' : '\xD8';
    if (under == 0xC4) return dbl ? '\xD7' : '\xC5';
  }
  return line;
}

// The line's characters, merged with what the local screen shows under it.
std::string buildLine(Door& door, bool horizontal, int row, int col, int length,
                      const LinePieces& p, int16_t ends) {
  std::string s;
  for (int i = 0; i < length; ++i) {
    const int r = horizontal ? row : row + i;
    const int c = horizontal ? col + i : col;
    s += crossing(horizontal, p.line, door.pc.screen.cell(r, c).ch);
  }
  // The end pieces replace any crossing found there. In a line cut to one cell, last overwrites
  // first.
  if (ends != 0 && !s.empty()) {
    s.front() = p.first;
    s.back() = p.last;
  }
  return s;
}

}  // namespace

void DRAWLINE(Door& door, int16_t& row, int16_t& col, int16_t& length, const LineOpts& line) {
  trapped(door, Module::Lines, [&] {
    const auto& [givenDirection, ends, style, fore, back] = line;
    const int16_t savedRow = door.cs.CursorRow;
    const int16_t savedCol = door.cs.CursorCol;
    // The minimum of 2 comes before the edge limits, which can shorten the line again: from column
    // 79, 79 + 2 is over 80, so the length becomes 1.
    if (length < 2) length = 2;
    row = std::clamp<int16_t>(row, 1, 22);
    col = std::clamp<int16_t>(col, 1, 80);
    const std::string direction = upper(givenDirection);

    if (direction == "H") {
      // A horizontal line stops short of column 80.
      if (col + length > 80) length = static_cast<int16_t>(80 - col);
      const std::string s =
          buildLine(door, true, row, col, length, horizontalPieces(ends, style), ends);
      // Nothing to draw from column 80.
      if (!s.empty())
        SHOWTEXT(door, std::string(s), {.fore = fore, .back = back, .row = row, .col = col});
    } else if (direction == "V") {
      // A vertical line stops short of row 23.
      if (row + length > 23) length = static_cast<int16_t>(23 - row);
      const std::string s =
          buildLine(door, false, row, col, length, verticalPieces(ends, style), ends);
      // Each character needs its own row, hence one call per cell; s was built before the first of
      // them changed the screen.
      for (size_t i = 0; i < s.size(); ++i)
        SHOWTEXT(door, std::string(1, s[i]),
                 {.fore = fore,
                  .back = back,
                  .row = static_cast<int16_t>(row + static_cast<int>(i)),
                  .col = col});
    } else {
      NEWLINES(door, 1);
      SHOWTEXT(door, "Invalid Direction! Must be H or V string variable.",
               {.fore = 12, .blink = true, .newline = true, .centre = true});
    }
    // The empty text still goes through SHOWTEXT, which restores the tracked position and moves
    // the screens' cursors with it.
    SHOWTEXT(door, std::string(), {.row = savedRow, .col = savedCol});
  });
}

}  // namespace kv
