// The 80x25 colour text screen and the BIOS video operations on it.
//
// Rows and columns count from 1. A cell holds a cp437 byte and an attribute
// (bits 0-3 foreground, 4-6 background, 7 blink). The text area is the range
// of rows that scrolls; the door keeps it at 1-23 and widens it to 1-25 only
// while the status lines are written.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pc {

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class Screen {
 public:
  static constexpr int Rows = 25;
  static constexpr int Cols = 80;

  Screen();

  Cell cell(int row, int col) const;       // a cell off the screen reads as blank
  void setCell(int row, int col, Cell c);  // off the screen: ignored

  int cursorRow() const { return row_; }
  int cursorCol() const { return col_; }
  bool cursorVisible() const { return visible_; }
  void setCursor(int row, int col) {  // clamped to the screen
    row_ = row < 1 ? 1 : (row > Rows ? Rows : row);
    col_ = col < 1 ? 1 : (col > Cols ? Cols : col);
    ++generation_;
  }
  void setCursorVisible(bool v) {
    visible_ = v;
    ++generation_;
  }

  int areaTop() const { return top_; }
  int areaBottom() const { return bottom_; }
  void setTextArea(int top, int bottom);  // VIEW PRINT top TO bottom

  // BIOS 09h: character with attribute at the cursor, cursor not moved.
  void writeCharAttr(uint8_t ch, uint8_t attr);
  // Bytes in one attribute from (row, col) along the row, cut at column 80;
  // the cursor is not moved.
  void writeRun(int row, int col, std::string_view bytes, uint8_t attr) {
    if (row < 1 || row > Rows || col < 1 || col > Cols) return;
    const size_t room = static_cast<size_t>(Cols - col + 1);
    const size_t n = bytes.size() < room ? bytes.size() : room;
    Cell* out = line(row) + (col - 1);
    if constexpr (std::endian::native == std::endian::little && sizeof(Cell) == 2) {
      // Each cell as one 16-bit store: the byte, the attribute above it.
      const auto high = static_cast<uint16_t>(attr << 8);
      auto* dst = reinterpret_cast<unsigned char*>(out);
      for (size_t i = 0; i < n; ++i) {
        const auto v = static_cast<uint16_t>(high | static_cast<uint8_t>(bytes[i]));
        std::memcpy(dst + 2 * i, &v, 2);
      }
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = Cell{static_cast<uint8_t>(bytes[i]), attr};
    }
    ++generation_;
  }
  // BIOS 0Eh: teletype output at the cursor in the given attribute: CR, LF,
  // BS and BEL act, everything else is written and the cursor advances,
  // wrapping at column 80 and scrolling inside the text area.
  void teletype(uint8_t ch, uint8_t attr);
  // Scrolls rows top..bottom up by n lines, the new lines blank in attr.
  void scrollUp(int top, int bottom, int n, uint8_t attr);
  // Blanks the whole screen in attr and homes the cursor.
  void clear(uint8_t attr);
  // Blanks rows top..bottom in attr.
  void clearRows(int top, int bottom, uint8_t attr);

  // Moves to the next line inside the text area, scrolling it when the
  // cursor is on its last row.
  void lineFeed(uint8_t attr);

  // Grows by one on every change; the terminal redraws when it moved.
  uint64_t generation() const { return generation_; }
  int bells() const { return bells_; }  // BEL characters seen (tests)

 private:
  Cell* line(int row) { return &cells_[static_cast<size_t>(lines_[row - 1]) * Cols]; }
  const Cell* line(int row) const { return &cells_[static_cast<size_t>(lines_[row - 1]) * Cols]; }
  std::array<Cell, Rows * Cols> cells_;
  // Where each row's cells are in cells_: a scroll moves these numbers, not
  // the cells of every row.
  std::array<uint8_t, Rows> lines_;
  int row_ = 1, col_ = 1;
  bool visible_ = true;
  int top_ = 1, bottom_ = 23;
  uint64_t generation_ = 0;
  int bells_ = 0;
};

}  // namespace pc
