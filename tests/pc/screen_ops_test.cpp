// The cell screen and its BIOS-style operations.
#include <gtest/gtest.h>

#include <string>

#include "pc/screen.h"

namespace {

using pc::Cell;
using pc::Screen;

// The characters of one row without their attributes, 80 of them. Rows and columns count from 1.
std::string rowText(const Screen& s, int r) {
  std::string out;
  for (int c = 1; c <= Screen::Cols; ++c) out += static_cast<char>(s.cell(r, c).ch);
  return out;
}

// Puts "rNN" at the start of every row so scrolling can be followed.
void numberRows(Screen& s) {
  for (int r = 1; r <= Screen::Rows; ++r) {
    const std::string t = "r" + std::to_string(r);
    for (size_t i = 0; i < t.size(); ++i)
      s.setCell(r, static_cast<int>(i) + 1, Cell{static_cast<uint8_t>(t[i]), 0x07});
  }
}

// The row's text up to its first blank, such as "r12"; a blank row gives an empty string, as its
// first blank is at index 0.
std::string rowTag(const Screen& s, int r) {
  const std::string t = rowText(s, r);
  return t.substr(0, t.find(' '));
}

TEST(ScreenTest, StartsBlankGreyOnBlackWithTheDoorsTextArea) {
  Screen s;
  EXPECT_EQ(s.cell(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(s.cell(25, 80), (Cell{' ', 0x07}));
  EXPECT_EQ(s.cursorRow(), 1);
  EXPECT_EQ(s.cursorCol(), 1);
  EXPECT_TRUE(s.cursorVisible());
  EXPECT_EQ(s.areaTop(), 1);
  EXPECT_EQ(s.areaBottom(), 23);
}

TEST(ScreenTest, CellsOffTheScreenReadBlankAndIgnoreWrites) {
  Screen s;
  // With the screen in 0x1F, an off-screen read that was clamped to an edge cell would show that
  // attribute and not equal Cell{}.
  s.clear(0x1F);
  const uint64_t g = s.generation();
  for (auto [r, c] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}, {-5, -5}}) {
    s.setCell(r, c, Cell{'X', 0x4E});
    EXPECT_EQ(s.cell(r, c), Cell{}) << r << "," << c;
  }
  // A write that was ignored must not count as a change.
  EXPECT_EQ(s.generation(), g);
  for (int r = 1; r <= Screen::Rows; ++r) EXPECT_EQ(rowText(s, r), std::string(80, ' '));
}

// Row and column are clamped each on its own: (-3, 90) becomes (1, 80).
TEST(ScreenTest, CursorIsClampedToTheScreen) {
  struct Case {
    int row, col, wantRow, wantCol;
  };
  for (const Case& k : {Case{5, 10, 5, 10}, Case{0, 0, 1, 1}, Case{-3, 90, 1, 80},
                        Case{30, -1, 25, 1}, Case{25, 80, 25, 80}}) {
    Screen s;
    s.setCursor(k.row, k.col);
    EXPECT_EQ(s.cursorRow(), k.wantRow) << k.row << "," << k.col;
    EXPECT_EQ(s.cursorCol(), k.wantCol) << k.row << "," << k.col;
  }
}

// The cursor is put in column 80, where any advance would show as a wrap.
TEST(ScreenTest, WriteCharAttrLeavesTheCursor) {
  Screen s;
  s.setCursor(7, 80);
  s.writeCharAttr(0xDB, 0x9C);
  EXPECT_EQ(s.cell(7, 80), (Cell{0xDB, 0x9C}));
  EXPECT_EQ(s.cursorRow(), 7);
  EXPECT_EQ(s.cursorCol(), 80);
}

TEST(ScreenTest, TeletypeControlsAndPrintables) {
  struct Case {
    const char* what;
    int row, col;
    std::string bytes;
    int wantRow, wantCol;
  };
  // The text area ends at row 23 by default, so the cases from rows 24 and 25 start below it:
  // there a line feed moves down and stops at 25 without scrolling. The wrap comes at once with
  // the character written in column 80, not with the one after it.
  const Case cases[] = {
      {"printable advances", 3, 5, "ab", 3, 7},
      {"CR to column 1", 3, 5, "\r", 3, 1},
      {"LF keeps the column", 3, 5, "\n", 4, 5},
      {"BS one left", 3, 5, "\b", 3, 4},
      {"BS stops at column 1", 3, 1, "\b\b", 3, 1},
      {"column 80 wraps to the next line", 3, 80, "x", 4, 1},
      {"below the area LF stops at row 25", 25, 5, "\n\n", 25, 5},
      {"row 24 goes down to 25", 24, 5, "\n", 25, 5},
  };
  for (const Case& k : cases) {
    Screen s;
    s.setCursor(k.row, k.col);
    for (char b : k.bytes) s.teletype(static_cast<uint8_t>(b), 0x1E);
    EXPECT_EQ(s.cursorRow(), k.wantRow) << k.what;
    EXPECT_EQ(s.cursorCol(), k.wantCol) << k.what;
  }
}

// From column 79, A and B fill the row and C lands at the start of row 3, each keeping its own
// attribute.
TEST(ScreenTest, TeletypeWritesInTheGivenAttribute) {
  Screen s;
  s.setCursor(2, 79);
  s.teletype('A', 0x1E);
  s.teletype('B', 0x8C);
  s.teletype('C', 0x07);
  EXPECT_EQ(s.cell(2, 79), (Cell{'A', 0x1E}));
  EXPECT_EQ(s.cell(2, 80), (Cell{'B', 0x8C}));
  EXPECT_EQ(s.cell(3, 1), (Cell{'C', 0x07}));
}

TEST(ScreenTest, BellIsCountedAndChangesNoCell) {
  Screen s;
  s.setCursor(4, 4);
  s.teletype('\a', 0x4F);
  s.teletype('\a', 0x4F);
  EXPECT_EQ(s.bells(), 2);
  EXPECT_EQ(s.cell(4, 4), Cell{});
  EXPECT_EQ(s.cursorCol(), 4);
}

// The line feed moves rows 2 to 23 up by one and blanks row 23, while the cursor keeps its place.
// Rows 24 and 25 lie outside the area and stay.
TEST(ScreenTest, LineFeedOnTheAreaBottomScrollsOnlyTheArea) {
  Screen s;
  numberRows(s);
  s.setCursor(23, 10);
  s.teletype('\n', 0x17);
  EXPECT_EQ(s.cursorRow(), 23);
  EXPECT_EQ(s.cursorCol(), 10);
  EXPECT_EQ(rowTag(s, 1), "r2");
  EXPECT_EQ(rowTag(s, 22), "r23");
  EXPECT_EQ(rowText(s, 23), std::string(80, ' '));
  EXPECT_EQ(s.cell(23, 1).attr, 0x17);  // the new line is blank in the given attribute
  EXPECT_EQ(rowTag(s, 24), "r24");
  EXPECT_EQ(rowTag(s, 25), "r25");
}

// Z is written at (23, 80) before the wrap scrolls the area, so it ends up one row higher, at (22,
// 80).
TEST(ScreenTest, WrapOnTheAreaBottomScrollsTheArea) {
  Screen s;
  numberRows(s);
  s.setCursor(23, 80);
  s.teletype('Z', 0x07);
  EXPECT_EQ(s.cursorRow(), 23);
  EXPECT_EQ(s.cursorCol(), 1);
  EXPECT_EQ(s.cell(22, 80).ch, 'Z');
  EXPECT_EQ(rowTag(s, 24), "r24");
}

// With the area set to 1..25 the bottom is row 25, so rows 24 and 25 move with the rest.
TEST(ScreenTest, WideAreaScrollsTheStatusRowsToo) {
  Screen s;
  numberRows(s);
  s.setTextArea(1, 25);
  s.setCursor(25, 1);
  s.lineFeed(0x07);
  EXPECT_EQ(rowTag(s, 24), "r25");
  EXPECT_EQ(rowText(s, 25), std::string(80, ' '));
}

// The range 0..40 is cut to 1..25, but 12..3 has its top below its bottom and leaves the earlier
// 5..10 in force.
TEST(ScreenTest, TextAreaIsClampedAndAnEmptyOneIsRefused) {
  Screen s;
  s.setTextArea(0, 40);
  EXPECT_EQ(s.areaTop(), 1);
  EXPECT_EQ(s.areaBottom(), 25);
  s.setTextArea(5, 10);
  s.setTextArea(12, 3);
  EXPECT_EQ(s.areaTop(), 5);
  EXPECT_EQ(s.areaBottom(), 10);
}

TEST(ScreenTest, ScrollUpMovesRowsAndBlanksTheBottom) {
  struct Case {
    int top, bottom, n;
    const char* want;
  };  // tags of rows 1..6
  // A "-" stands for a blank row. Scrolling 2..5 by 2 moves r4 and r5 to rows 2 and 3 and blanks
  // rows 4 and 5. A count beyond the four rows blanks them all; a count of 0 or a reversed range
  // changes nothing.
  const Case cases[] = {
      {2, 5, 1, "r1 r3 r4 r5 - r6"},  {2, 5, 2, "r1 r4 r5 - - r6"},   {2, 5, 9, "r1 - - - - r6"},
      {2, 5, 0, "r1 r2 r3 r4 r5 r6"}, {5, 2, 1, "r1 r2 r3 r4 r5 r6"},
  };
  for (const Case& k : cases) {
    Screen s;
    numberRows(s);
    s.scrollUp(k.top, k.bottom, k.n, 0x70);
    std::string got;
    // Rows 1 and 6 are read as well, to show that the neighbours of the range stay put.
    for (int r = 1; r <= 6; ++r) {
      const std::string t = rowTag(s, r);
      got += (r > 1 ? " " : "") + (t.empty() ? std::string("-") : t);
    }
    EXPECT_EQ(got, k.want) << k.top << ".." << k.bottom << " by " << k.n;
  }
}

TEST(ScreenTest, ClearHomesAndClearRowsDoesNot) {
  Screen s;
  numberRows(s);
  s.setCursor(10, 10);
  s.clearRows(24, 25, 0x70);
  EXPECT_EQ(rowTag(s, 23), "r23");
  EXPECT_EQ(s.cell(24, 1), (Cell{' ', 0x70}));
  EXPECT_EQ(s.cell(25, 80), (Cell{' ', 0x70}));
  EXPECT_EQ(s.cursorRow(), 10);
  s.clear(0x40);
  EXPECT_EQ(s.cell(1, 1), (Cell{' ', 0x40}));
  EXPECT_EQ(s.cell(25, 80), (Cell{' ', 0x40}));
  EXPECT_EQ(s.cursorRow(), 1);
  EXPECT_EQ(s.cursorCol(), 1);
}

TEST(ScreenTest, EveryChangeMovesTheGeneration) {
  Screen s;
  uint64_t g = s.generation();
  // Compares with the value last seen and then takes the new one as the base, so each step has to
  // raise the generation by itself and a failure names the step.
  auto moved = [&](const char* what) {
    EXPECT_GT(s.generation(), g) << what;
    g = s.generation();
  };
  s.setCell(1, 1, Cell{'a', 7});
  moved("setCell");
  s.setCursor(2, 2);
  moved("setCursor");
  s.setCursorVisible(false);
  moved("visibility");
  s.writeCharAttr('b', 7);
  moved("writeCharAttr");
  s.teletype('c', 7);
  moved("teletype");
  // The 'c' before this left the cursor past column 1, so the CR has a move to make.
  s.teletype('\r', 7);
  moved("CR");
  s.lineFeed(7);
  moved("lineFeed");
  s.scrollUp(1, 23, 1, 7);
  moved("scrollUp");
  s.clearRows(1, 2, 7);
  moved("clearRows");
  s.clear(7);
  moved("clear");
}

}  // namespace
