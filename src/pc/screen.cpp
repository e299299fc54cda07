#include "pc/screen.h"

#include <algorithm>

namespace pc {

namespace {
int clampTo(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
bool onScreen(int row, int col) {
  return row >= 1 && row <= Screen::Rows && col >= 1 && col <= Screen::Cols;
}
}  // namespace

Screen::Screen() {
  cells_.fill(Cell{});
  for (int r = 0; r < Rows; ++r) lines_[static_cast<size_t>(r)] = static_cast<uint8_t>(r);
}

Cell Screen::cell(int row, int col) const {
  if (!onScreen(row, col)) return Cell{};
  return line(row)[col - 1];
}

void Screen::setCell(int row, int col, Cell c) {
  if (!onScreen(row, col)) return;
  line(row)[col - 1] = c;
  ++generation_;
}

void Screen::setTextArea(int top, int bottom) {
  top = clampTo(top, 1, Rows);
  bottom = clampTo(bottom, 1, Rows);
  // An empty area would leave nothing to scroll; keep the one in force.
  if (top > bottom) return;
  top_ = top;
  bottom_ = bottom;
  ++generation_;
}

void Screen::writeCharAttr(uint8_t ch, uint8_t attr) {
  line(row_)[col_ - 1] = Cell{ch, attr};
  ++generation_;
}

void Screen::teletype(uint8_t ch, uint8_t attr) {
  switch (ch) {
    case '\r': col_ = 1; break;
    case '\n': lineFeed(attr); return;
    case '\b':
      if (col_ > 1) --col_;
      break;
    case '\a': ++bells_; return;  // the bell leaves the screen as it is
    default:
      line(row_)[col_ - 1] = Cell{ch, attr};
      if (++col_ > Cols) {
        col_ = 1;
        lineFeed(attr);
        return;
      }
      break;
  }
  ++generation_;
}

void Screen::scrollUp(int top, int bottom, int n, uint8_t attr) {
  top = clampTo(top, 1, Rows);
  bottom = clampTo(bottom, 1, Rows);
  if (top > bottom || n <= 0) return;
  const int height = bottom - top + 1;
  if (n > height) n = height;
  // The rows that leave at the top come back at the bottom, blanked.
  auto first = lines_.begin() + (top - 1);
  std::rotate(first, first + n, lines_.begin() + bottom);
  for (int r = bottom - n + 1; r <= bottom; ++r) std::fill_n(line(r), Cols, Cell{' ', attr});
  ++generation_;
}

void Screen::clear(uint8_t attr) {
  cells_.fill(Cell{' ', attr});
  row_ = col_ = 1;
  ++generation_;
}

void Screen::clearRows(int top, int bottom, uint8_t attr) {
  top = clampTo(top, 1, Rows);
  bottom = clampTo(bottom, 1, Rows);
  if (top > bottom) return;
  for (int r = top; r <= bottom; ++r) std::fill_n(line(r), Cols, Cell{' ', attr});
  ++generation_;
}

void Screen::lineFeed(uint8_t attr) {
  // Only the text area scrolls; below it the cursor stops at the last row
  // (the status lines are never pushed up by the door's text).
  if (row_ == bottom_) {
    scrollUp(top_, bottom_, 1, attr);
    return;
  }
  if (row_ < Rows) ++row_;
  ++generation_;
}

}  // namespace pc
