/*
 * Draws a framed box with optional title, fill and shadow, sending it from the top row down as
 * short pieces of text through SHOWTEXT. A piece given row and column 0 goes on where the one
 * before it ended, so the order of the calls matters. Illegal sizes and fill codes raise a
 * DosError inside the trapped block.
 */
#include "screen/boxit.h"

#include <string>

#include "pc/error.h"
#include "pc/screen.h"
#include "run/errors.h"
#include "screen/display.h"
#include "screen/layout.h"

namespace kv {
namespace {

struct BoxChars {
  char topLeft, topRight, bottomLeft, bottomRight, vertical, horizontal, titleLeft, titleRight;
};

// An unknown style gives blanks, so the frame still takes up its cells.
BoxChars boxChars(int16_t style) {
  switch (style) {
    case 1: return {'\xDA', '\xBF', '\xC0', '\xD9', '\xB3', '\xC4', '\xB4', '\xC3'};
    case 2: return {'\xC9', '\xBB', '\xC8', '\xBC', '\xBA', '\xCD', '\xB5', '\xC6'};
    case 3: return {'\xD6', '\xB7', '\xD3', '\xBD', '\xBA', '\xC4', '\xB4', '\xC3'};
    case 4: return {'\xD5', '\xB8', '\xD4', '\xBE', '\xB3', '\xCD', '\xB5', '\xC6'};
    default: return {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  }
}

// STRING$: a negative count is an illegal call.
std::string repeat(int64_t count, char ch) {
  if (count < 0) throw pc::DosError(pc::err::IllegalFunctionCall, "box narrower than its frame");
  return std::string(static_cast<size_t>(count), ch);
}

// CHR$: a code outside 0-255 is an illegal call.
char character(int16_t code) {
  if (code < 0 || code > 255)
    throw pc::DosError(pc::err::IllegalFunctionCall, "fill character out of range");
  return static_cast<char>(code);
}

void piece(Door& door, std::string text, int16_t fore, int16_t back, int row, int col) {
  SHOWTEXT(door, text,
           {.fore = fore,
            .back = back,
            .row = static_cast<int16_t>(row),
            .col = static_cast<int16_t>(col)});
}

// A shadow piece shows what the local screen holds there, darkened, so that
// the caller's screen gets the same shadow. Rows 24 and 25 are the sysop's
// status lines, never the caller's: a shadow there is off the door's screen.
void shadowPiece(Door& door, int row, int firstCol, int lastCol) {
  std::string chars;
  int16_t colour = 8;
  // Cells off the screen are skipped one by one, so a shadow cut by the right edge still shows its
  // visible part.
  for (int c = firstCol; c <= lastCol; ++c) {
    if (row < 1 || row > layout::kLastTextRow || c < 1 || c > pc::Screen::Cols) continue;
    const pc::Cell cell = door.pc.screen.cell(row, c);
    chars += static_cast<char>(cell.ch);
    // The low four bits are the foreground: bright 15 becomes 7, while 7 would give -1 and falls
    // back to 8. The piece has a single colour, that of its last visible cell.
    colour = static_cast<int16_t>((cell.attr & 15) - 8);
    if (colour < 1) colour = 8;
  }
  if (chars.empty()) return;  // wholly off the screen
  piece(door, chars, colour, 0, row, firstCol);
}

}  // namespace

void DRAWBOX(Door& door, const BoxOpts& box) {
  trapped(door, Module::Boxit, [&] {
    const auto& [top, left, bottom, right, style, frameFore, frameBack, fillFore, fillBack,
                 fillChar, shadow, title, titleFore, titleBack] = box;
    const BoxChars bc = boxChars(style);
    // Inner width without the two sides: left 1 and right 79 give 77. A negative width makes
    // repeat throw before anything is drawn.
    const int width = right - left - 1;
    const bool filling = fillFore != 0 || fillBack != 0;
    // The layout counts every character of the title, colour codes included.
    const bool titled = !title.empty() && static_cast<int64_t>(title.size()) <= width - 4;

    if (titled) {
      const std::string shown = " " + title + " ";
      // With width 77 and the title "Menu", shown has 6 characters, spare is 71 and n is 34. The
      // odd column goes to the right run, 35, and the row adds up to 79. The limit of width - 4 on
      // the title keeps spare at 2 or more, so n is never negative.
      const int64_t spare = width - static_cast<int64_t>(shown.size());
      const int64_t n = spare / 2 - 1;
      piece(door, bc.topLeft + repeat(n, bc.horizontal) + bc.titleLeft, frameFore, frameBack, top,
            left);
      piece(door, shown, titleFore, titleBack, 0, 0);
      piece(door, bc.titleRight + repeat(n + spare % 2, bc.horizontal) + bc.topRight, frameFore,
            frameBack, 0, 0);
    } else {
      piece(door, bc.topLeft + repeat(width, bc.horizontal) + bc.topRight, frameFore, frameBack,
            top, left);
    }

    const std::string vertical(1, bc.vertical);
    for (int row = top + 1; row <= bottom - 1; ++row) {
      piece(door, vertical, frameFore, frameBack, row, left);
      // Follows the left side directly, so it must come before the right side is placed. The fill
      // code is checked only here, when a filled box has an inner row.
      if (filling) piece(door, repeat(width, character(fillChar)), fillFore, fillBack, 0, 0);
      piece(door, vertical, frameFore, frameBack, row, right);
      if (shadow != 0) shadowPiece(door, row, right + 1, right + 2);
    }

    piece(door, bc.bottomLeft + repeat(width, bc.horizontal) + bc.bottomRight, frameFore, frameBack,
          bottom, left);

    // The shadow starts one row below the top and two columns in from the left, which sets it off
    // from the frame.
    if (shadow != 0) {
      shadowPiece(door, bottom, right + 1, right + 2);
      shadowPiece(door, bottom + 1, left + 2, right + 2);
    }
    if (filling) door.pc.console.setColor(fillFore, fillBack);
  });
}

}  // namespace kv
