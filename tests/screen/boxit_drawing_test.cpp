// Boxes, lines and clear-to-end-of-line on the local screen and on the
// caller's line.
#include <gtest/gtest.h>

#include <string>

#include "screen/boxit.h"
#include "screen/clreol.h"
#include "screen/lines.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;

// `n` must not be negative, since the cast would turn -1 into a huge size. Zero is fine and gives
// an empty string.
std::string rep(int n, char c) { return std::string(static_cast<size_t>(n), c); }

// What the caller has been sent so far.
std::string sent(Rig& rig) {
  // Output still held back is pushed out first. Nothing is cleared, so a second call returns the
  // earlier text again.
  rig.line.flush();
  return rig.line.sent;
}

// Characters of a screen row from column `from` to `to`.
std::string cells(const Rig& rig, int row, int from, int to) {
  // Columns count from 1 and both ends are included: 10 to 20 becomes `substr(9, 11)`.
  return rig.row(row).substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
}

// Sets the cells directly on the screen instead of printing through the door, so tests can still
// expect an empty line and an unmoved cursor afterwards.
void fillScreen(Rig& rig, char ch, uint8_t attr) {
  for (int r = 1; r <= pc::Screen::Rows; ++r)
    for (int c = 1; c <= pc::Screen::Cols; ++c)
      rig.screen.setCell(r, c, {static_cast<uint8_t>(ch), attr});
}

// ---------------------------------------------------------------- DRAWBOX

TEST(Drawbox, FullWidthDoubleBoxShadowsWhatTheScreenShows) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  // Column 80 and row 20 hold text the shadow must darken.
  for (int r = 1; r <= 20; ++r) rig.screen.setCell(r, 80, {'X', 0x1F});
  // Stops at column 79 so that the 'X' at column 80 stays; its colour differs from the row's,
  // which the bottom shadow check relies on.
  for (int c = 1; c <= 79; ++c) rig.screen.setCell(20, c, {'Y', 0x0E});

  kv::DRAWBOX(
      door,
      {.top = 1, .left = 1, .bottom = 19, .right = 79, .style = 2, .frameFore = 1, .shadow = 1});

  EXPECT_EQ(cells(rig, 1, 1, 79), "\xC9" + rep(77, '\xCD') + "\xBB");
  for (int r = 2; r <= 18; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(cells(rig, r, 1, 79), "\xBA" + rep(77, ' ') + "\xBA");
  }
  EXPECT_EQ(cells(rig, 19, 1, 79), "\xC8" + rep(77, '\xCD') + "\xBC");
  EXPECT_EQ(rig.screen.cell(1, 1).attr, 0x01);
  EXPECT_EQ(rig.screen.cell(19, 79).attr, 0x01);

  // Side shadow on rows 2-19, column 80 only; row 1 keeps its text.
  EXPECT_EQ(rig.screen.cell(1, 80), (pc::Cell{'X', 0x1F}));
  // The side shadow is two columns wide, right + 1 and right + 2. With the right edge at 79 that
  // is 80 and 81, and only 80 exists.
  for (int r = 2; r <= 19; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(rig.screen.cell(r, 80), (pc::Cell{'X', 0x07}));  // 15 - 8 on black
  }
  // Bottom shadow on row 20, columns 3-80, all in the colour of the last
  // cell read (column 80: 15 - 8); columns 1-2 untouched.
  EXPECT_EQ(rig.screen.cell(20, 1), (pc::Cell{'Y', 0x0E}));
  EXPECT_EQ(rig.screen.cell(20, 2), (pc::Cell{'Y', 0x0E}));
  // Taken cell by cell, 0x0E would darken to 14 - 8 = 6. Seeing 7 shows that the whole run takes
  // one colour, that of column 80.
  for (int c = 3; c <= 79; ++c) EXPECT_EQ(rig.screen.cell(20, c), (pc::Cell{'Y', 0x07})) << c;
  EXPECT_EQ(rig.screen.cell(20, 80), (pc::Cell{'X', 0x07}));

  // The caller gets the same darkened cells.
  const std::string s = sent(rig);
  EXPECT_NE(s.find("\x1b[2;80f\x1b[0;37;40mX\x1b[0m"), std::string::npos);
  EXPECT_NE(s.find("\x1b[19;80f\x1b[0;37;40mX\x1b[0m"), std::string::npos);
  // One run of 78 cells under a single colour sequence: 77 Y's for columns 3-79, then the X at
  // column 80.
  EXPECT_NE(s.find("\x1b[20;3f\x1b[0;37;40m" + rep(77, 'Y') + "X\x1b[0m"), std::string::npos);
  // PC colour 1 is blue, which ANSI numbers 4, hence the 34.
  EXPECT_NE(s.find("\x1b[1;1f\x1b[0;34;40m\xC9" + rep(77, '\xCD') + "\xBB\x1b[0m"),
            std::string::npos);
  // The tracked cursor ends after the last piece.
  EXPECT_EQ(door.cs.CursorRow, 20);
  EXPECT_EQ(door.cs.CursorCol, 80);
}

// The title needs two brackets and two blanks besides its own length, so the spare is W - titleLen
// - 4. For 40 and 10 that is 26, split 13 and 13; for 41 and 10 it is 27, and the odd one goes to
// the right run. A spare of 0 still shows the title, a negative one drops it and leaves a plain
// edge.
struct TitleCase {
  int width;  // inner width W
  int titleLen;
  int leftRun;  // horizontals before the left bracket; -1 = title dropped
  int rightRun;
};

class DrawboxTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(DrawboxTitle, TopEdgeLayout) {
  const TitleCase tc = GetParam();
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  const std::string title = rep(tc.titleLen, 'T');
  // Left column, then W inner cells, then the right frame: for W = 40 the right edge is column 42
  // and the inner cells are 2-41.
  const int right = 1 + tc.width + 1;
  // No style is given, so the single-line corners expected below also pin down the default.
  kv::DRAWBOX(door, {.top = 2,
                     .left = 1,
                     .bottom = 6,
                     .right = static_cast<int16_t>(right),
                     .frameFore = 7,
                     .title = title,
                     .titleFore = 14,
                     .titleBack = 1});

  std::string expected;
  // The -1 of a dropped title must be caught here, before it could reach `rep` as a count.
  if (tc.leftRun < 0) {
    expected = "\xDA" + rep(tc.width, '\xC4') + "\xBF";
  } else {
    expected = "\xDA" + rep(tc.leftRun, '\xC4') + "\xB4 " + title + " \xC3" +
               rep(tc.rightRun, '\xC4') + "\xBF";
  }
  EXPECT_EQ(cells(rig, 2, 1, 80).substr(0, expected.size()), expected);
  // Checks the table itself: a case whose runs do not add up to W fails here, whatever was drawn.
  EXPECT_EQ(expected.size(), static_cast<size_t>(tc.width + 2));
  // The cell past the corner must still be blank, which catches an edge drawn too long.
  EXPECT_EQ(rig.screen.cell(2, right + 1).ch, ' ');
  if (tc.leftRun >= 0) {
    // The title and its blanks in the title colours, the brackets in the frame's.
    const int bracket = 1 + 1 + tc.leftRun;
    // For the first case the bracket is at column 15, the title with its blanks covers 16-27 in
    // 0x1E (14 on 1), and the closing bracket is at 28.
    EXPECT_EQ(rig.screen.cell(2, bracket).attr, 0x07);
    for (int c = bracket + 1; c <= bracket + tc.titleLen + 2; ++c)
      EXPECT_EQ(rig.screen.cell(2, c).attr, 0x1E) << c;
    EXPECT_EQ(rig.screen.cell(2, bracket + tc.titleLen + 3).attr, 0x07);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, DrawboxTitle,
                         ::testing::Values(TitleCase{40, 10, 13, 13},  // even spare
                                           TitleCase{41, 10, 13, 14},  // odd spare
                                           TitleCase{40, 36, 0, 0},    // W - 4 still shown
                                           TitleCase{40, 37, -1, -1},  // W - 3 dropped
                                           TitleCase{77, 20, 26, 27}));

TEST(Drawbox, FillAndInvisibleFrame) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  // Style 9 has no characters of its own: a frame of blanks in the frame colours.
  kv::DRAWBOX(door, {.top = 3,
                     .left = 10,
                     .bottom = 6,
                     .right = 20,
                     .style = 9,
                     .frameBack = 4,
                     .fillFore = 7,
                     .fillBack = 1,
                     .fillChar = 0xB1});

  EXPECT_EQ(cells(rig, 3, 10, 20), rep(11, ' '));
  // No frame foreground is given, so the default 15 combines with background 4 to 0x4F.
  EXPECT_EQ(rig.screen.cell(3, 10).attr, 0x4F);
  EXPECT_EQ(rig.screen.cell(6, 20).attr, 0x4F);
  // The fill stays inside the frame: rows 4-5 and columns 11-19, nine cells a row.
  for (int r = 4; r <= 5; ++r) {
    EXPECT_EQ(cells(rig, r, 11, 19), rep(9, '\xB1'));
    EXPECT_EQ(rig.screen.cell(r, 11).attr, 0x17);
    EXPECT_EQ(rig.screen.cell(r, 19).attr, 0x17);
    EXPECT_EQ(rig.screen.cell(r, 20).attr, 0x4F);
  }
  // Local output goes on in the fill colours.
  EXPECT_EQ(rig.console.attr(), 0x17);
}

// The two attributes lie side by side under the shadow, and the second one decides for both. 0x0F
// followed by 0x09 gives 0x01 in both cells, though the first alone would give 7.
struct ShadowCase {
  uint8_t first, second;  // attributes under the two side-shadow cells
  uint8_t expected;       // attribute both take
};

class DrawboxShadow : public ::testing::TestWithParam<ShadowCase> {};

TEST_P(DrawboxShadow, ColourOfTheLastCellRead) {
  const ShadowCase sc = GetParam();
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  // The cells lie at right + 1 and right + 2 on the row below the top edge. They must be set
  // before the box is drawn, because the shadow reads them and keeps their characters.
  rig.screen.setCell(4, 21, {'a', sc.first});
  rig.screen.setCell(4, 22, {'b', sc.second});
  kv::DRAWBOX(door, {.top = 3, .left = 10, .bottom = 6, .right = 20, .frameFore = 7, .shadow = 1});
  EXPECT_EQ(rig.screen.cell(4, 21), (pc::Cell{'a', sc.expected}));
  EXPECT_EQ(rig.screen.cell(4, 22), (pc::Cell{'b', sc.expected}));
  // Row 3 (the top edge) casts no side shadow.
  EXPECT_EQ(rig.screen.cell(3, 21), (pc::Cell{' ', 0x07}));
}

// Only the foreground counts and the background turns black: 0x1F gives 15 - 8 = 7. A result of 0
// or less becomes 8, so 0x47 (7 - 8 = -1) ends as dark grey, and the text under the shadow does
// not vanish as black on black.
INSTANTIATE_TEST_SUITE_P(Colours, DrawboxShadow,
                         ::testing::Values(ShadowCase{0x0F, 0x09, 0x01},    // 9 - 8
                                           ShadowCase{0x09, 0x1F, 0x07},    // 15 - 8
                                           ShadowCase{0x0F, 0x08, 0x08},    // 0 -> dark grey
                                           ShadowCase{0x0F, 0x47, 0x08}));  // below 0 too

TEST(Drawbox, BoxAtTheRightEdgeSkipsOffScreenShadow) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  rig.screen.setCell(9, 4, {'q', 0x0C});
  rig.screen.setCell(9, 80, {'r', 0x0C});
  kv::DRAWBOX(door, {.top = 2, .left = 2, .bottom = 8, .right = 80, .frameFore = 7, .shadow = 1});
  EXPECT_EQ(cells(rig, 8, 2, 80), "\xC0" + rep(77, '\xC4') + "\xD9");
  // 12 - 8 = 4. The bottom shadow would reach right + 2 = 82, but ends at column 80.
  EXPECT_EQ(rig.screen.cell(9, 4), (pc::Cell{'q', 0x04}));
  EXPECT_EQ(rig.screen.cell(9, 80), (pc::Cell{'r', 0x04}));
  // Columns 81 and 82 do not exist: row 3 gets its frame edge and no shadow.
  const std::string s = sent(rig);
  const size_t edge = s.find("\x1b[3;80f");
  ASSERT_NE(edge, std::string::npos);
  // A second move to this position would mean that the shadow had been pushed back onto the frame
  // instead of being left out.
  EXPECT_EQ(s.find("\x1b[3;80f", edge + 1), std::string::npos);
  EXPECT_EQ(rig.screen.cell(9, 3), (pc::Cell{' ', 0x07}));  // shadow starts at left + 2
}

// --------------------------------------------------------------- DRAWLINE

struct Clamp {
  // What goes into DRAWLINE; the `want` fields are what the same three variables must hold after
  // the call.
  int16_t row, col, length;
  const char* dir;
  int16_t wantRow, wantCol, wantLength;
};

class DrawlineClamp : public ::testing::TestWithParam<Clamp> {};

TEST_P(DrawlineClamp, ClampsTheCallersVariablesAndDrawsThere) {
  const Clamp c = GetParam();
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  // DRAWLINE writes the clamped values back into its arguments, so it needs variables it can
  // change, not the constant case.
  int16_t row = c.row, col = c.col, length = c.length;
  kv::DRAWLINE(door, row, col, length, {.direction = c.dir, .fore = 7});
  EXPECT_EQ(row, c.wantRow);
  EXPECT_EQ(col, c.wantCol);
  EXPECT_EQ(length, c.wantLength);

  const bool horizontal = std::string(c.dir) == "H" || std::string(c.dir) == "h";
  // Counting over the whole screen finds stray characters outside the line; the loop after it
  // checks that each expected cell is drawn.
  int drawn = 0;
  for (int r = 1; r <= 25; ++r)
    for (int k = 1; k <= 80; ++k)
      if (rig.screen.cell(r, k).ch != ' ') ++drawn;
  EXPECT_EQ(drawn, c.wantLength);
  // With a wanted length of 0 this loop does not run, and the count above alone shows that nothing
  // was drawn.
  for (int i = 0; i < c.wantLength; ++i) {
    const int r = horizontal ? c.wantRow : c.wantRow + i;
    const int k = horizontal ? c.wantCol + i : c.wantCol;
    EXPECT_EQ(rig.screen.cell(r, k).ch, horizontal ? 0xC4 : 0xB3) << r << "," << k;
  }
}

// Row is held to 1-22 and column to 1-80, and a length of 1 is raised to 2. The room left then
// wins over the length: 80 - col for a horizontal line and 23 - row for a vertical one. So column
// 2 leaves 78, row 5 leaves 18, row 22 leaves 1 even though 5 was asked for, and column 80 leaves
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawlineClamp,
    ::testing::Values(Clamp{3, 2, 79, "H", 3, 2, 78},    // shortened, ends at column 79
                      Clamp{3, 1, 79, "H", 3, 1, 79},    // fits, also ends at column 79
                      Clamp{5, 10, 30, "V", 5, 10, 18},  // rows 5-22
                      Clamp{0, 0, 1, "H", 1, 1, 2},      // low values raised
                      Clamp{30, 99, 5, "V", 22, 80, 1},  // high values lowered
                      Clamp{4, 5, 6, "h", 4, 5, 6},      // either case
                      Clamp{4, 5, 6, "v", 4, 5, 6},
                      Clamp{4, 80, 5, "H", 4, 80, 0}));  // nothing left to draw

struct Pieces {
  const char* dir;
  // `style` is the line's own weight, and `ends` the weight of the lines its ends join: 0 for no
  // end pieces, 1 for single, 2 for double.
  int16_t ends, style;
  uint8_t first, line, last;
};

class DrawlinePieces : public ::testing::TestWithParam<Pieces> {};

TEST_P(DrawlinePieces, EndAndLineCharacters) {
  const Pieces p = GetParam();
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  // Length 3 is enough to show each kind of piece once: first, line and last.
  int16_t row = 5, col = 5, length = 3;
  kv::DRAWLINE(door, row, col, length,
               {.direction = p.dir, .ends = p.ends, .style = p.style, .fore = 7});
  const bool h = p.dir[0] == 'H';
  EXPECT_EQ(rig.screen.cell(5, 5).ch, p.first);
  EXPECT_EQ(rig.screen.cell(h ? 5 : 6, h ? 6 : 5).ch, p.line);
  EXPECT_EQ(rig.screen.cell(h ? 5 : 7, h ? 7 : 5).ch, p.last);
}

// A horizontal double line with `ends` 1 starts with 0xC6 and stops with 0xB5, the tees of a
// single upright meeting a double bar. Swapping the two weights gives 0xC7 and 0xB6. Styles 3 and
// 7, which have no characters of their own, fall back to the single line.
INSTANTIATE_TEST_SUITE_P(
    Table, DrawlinePieces,
    ::testing::Values(Pieces{"H", 0, 1, 0xC4, 0xC4, 0xC4}, Pieces{"H", 0, 2, 0xCD, 0xCD, 0xCD},
                      Pieces{"H", 1, 2, 0xC6, 0xCD, 0xB5}, Pieces{"H", 2, 1, 0xC7, 0xC4, 0xB6},
                      Pieces{"H", 2, 2, 0xCC, 0xCD, 0xB9}, Pieces{"H", 1, 1, 0xC3, 0xC4, 0xB4},
                      Pieces{"H", 0, 3, 0xC4, 0xC4, 0xC4}, Pieces{"V", 0, 1, 0xB3, 0xB3, 0xB3},
                      Pieces{"V", 0, 2, 0xBA, 0xBA, 0xBA}, Pieces{"V", 1, 2, 0xD2, 0xBA, 0xD0},
                      Pieces{"V", 2, 1, 0xD1, 0xB3, 0xCF}, Pieces{"V", 2, 2, 0xCB, 0xBA, 0xCA},
                      Pieces{"V", 1, 1, 0xC2, 0xB3, 0xC1}, Pieces{"V", 0, 7, 0xB3, 0xB3, 0xB3}));

struct Crossing {
  const char* dir;
  // The weight of the new line; `under` is the character already on the screen and `drawn` the one
  // that must replace it.
  int16_t style;
  uint8_t under, drawn;
};

class DrawlineCrossing : public ::testing::TestWithParam<Crossing> {};

TEST_P(DrawlineCrossing, MergesWithTheOtherDirection) {
  const Crossing x = GetParam();
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  const bool h = x.dir[0] == 'H';
  // The old character goes under the middle cell, away from the ends, and has to be there before
  // the call, since DRAWLINE picks the joint from what the screen holds.
  rig.screen.setCell(h ? 5 : 6, h ? 6 : 5, {x.under, 0x07});
  int16_t row = 5, col = 5, length = 3;
  kv::DRAWLINE(door, row, col, length, {.direction = x.dir, .style = x.style, .fore = 7});
  EXPECT_EQ(rig.screen.cell(h ? 5 : 6, h ? 6 : 5).ch, x.drawn);
  // The joint has to go to the caller as well, not just to the local screen.
  EXPECT_NE(sent(rig).find(static_cast<char>(x.drawn)), std::string::npos);
}

// The joint keeps both weights: a single horizontal over the double upright 0xBA gives 0xD7, while
// a double horizontal over the single upright 0xB3 gives 0xD8. A character running the same way as
// the new line is simply drawn over.
INSTANTIATE_TEST_SUITE_P(
    Table, DrawlineCrossing,
    ::testing::Values(Crossing{"H", 1, 0xBA, 0xD7}, Crossing{"H", 2, 0xBA, 0xCE},
                      Crossing{"H", 1, 0xB3, 0xC5}, Crossing{"H", 2, 0xB3, 0xD8},
                      Crossing{"V", 1, 0xCD, 0xD8}, Crossing{"V", 2, 0xCD, 0xCE},
                      Crossing{"V", 1, 0xC4, 0xC5}, Crossing{"V", 2, 0xC4, 0xD7},
                      Crossing{"H", 2, 0xCD, 0xCD}));  // same direction: no crossing

TEST(Drawline, DoubleLineAcrossASingleBoxWithEndPieces) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  kv::DRAWBOX(door, {.top = 2, .left = 10, .bottom = 8, .right = 30, .frameFore = 7});
  // Covers columns 5-44, so it passes through both sides of the frame, at columns 10 and 30.
  int16_t row = 5, col = 5, length = 40;
  kv::DRAWLINE(door, row, col, length, {.direction = "H", .style = 2, .fore = 7});
  EXPECT_EQ(rig.screen.cell(5, 10).ch, 0xD8);
  EXPECT_EQ(rig.screen.cell(5, 30).ch, 0xD8);
  EXPECT_EQ(cells(rig, 5, 11, 29), rep(19, '\xCD'));

  // A divider from frame to frame: the end pieces win over the crossings.
  row = 7, col = 10, length = 21;
  // Length 21 from column 10 ends exactly on the frame at column 30. Without end pieces a single
  // line over 0xB3 would leave the cross 0xC5 there; `ends` 1 gives tees that do not stick out of
  // the box.
  kv::DRAWLINE(door, row, col, length, {.direction = "H", .ends = 1, .fore = 7});
  EXPECT_EQ(cells(rig, 7, 10, 30), "\xC3" + rep(19, '\xC4') + "\xB4");
}

TEST(Drawline, MenuFrameJoinsAtEveryMeeting) {
  // The main menu's frame: a double box, a divider across it at row 7 and a
  // line down from the top edge to the divider at column 57.
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  kv::DRAWBOX(door, {.top = 1, .left = 1, .bottom = 13, .right = 79, .style = 2, .frameFore = 1});
  int16_t row = 7, col = 1, length = 79;
  // `ends` 2 matches the double frame, so columns 1 and 79 become the tees 0xCC and 0xB9.
  kv::DRAWLINE(door, row, col, length, {.direction = "H", .ends = 2, .style = 2, .fore = 1});
  row = 1, col = 57, length = 7;
  // Rows 1-7, from the top edge to the divider. The divider is already there, and the last end
  // piece, 0xCA, replaces its 0xCD at column 57; the first, 0xCB, does the same in the top edge.
  kv::DRAWLINE(door, row, col, length, {.direction = "V", .ends = 2, .style = 2, .fore = 1});

  // The 79 columns are a corner, 55 cells (2-56), the tee at 57, 21 cells (58-78) and a corner.
  EXPECT_EQ(cells(rig, 1, 1, 79), "\xC9" + rep(55, '\xCD') + "\xCB" + rep(21, '\xCD') + "\xBB");
  for (int r = 2; r <= 6; ++r)
    EXPECT_EQ(cells(rig, r, 1, 79), "\xBA" + rep(55, ' ') + "\xBA" + rep(21, ' ') + "\xBA") << r;
  EXPECT_EQ(cells(rig, 7, 1, 79), "\xCC" + rep(55, '\xCD') + "\xCA" + rep(21, '\xCD') + "\xB9");
  EXPECT_EQ(cells(rig, 8, 1, 79), "\xBA" + rep(77, ' ') + "\xBA");
  EXPECT_EQ(rig.screen.cell(7, 57).attr, 0x01);
}

TEST(Drawline, CursorComesBackWhereItWas) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  // A position away from the line, so that a cursor left at the line's end would be noticed.
  door.cs.CursorRow = 12;
  door.cs.CursorCol = 34;
  int16_t row = 3, col = 4, length = 10;
  kv::DRAWLINE(door, row, col, length, {.direction = "V", .style = 2, .fore = 7});
  EXPECT_EQ(door.cs.CursorRow, 12);
  EXPECT_EQ(door.cs.CursorCol, 34);
  const std::string s = sent(rig);
  // One character per row, then the caller's cursor goes back.
  EXPECT_NE(s.find("\x1b[3;4f\x1b[0;37;40m\xBA\x1b[0m"), std::string::npos);
  // Length 10 from row 3 ends at row 12. Each row needs its own cursor move, because printing a
  // character moves the cursor right, not down.
  EXPECT_NE(s.find("\x1b[12;4f\x1b[0;37;40m\xBA\x1b[0m"), std::string::npos);
  const std::string back = "\x1b[12;34f\x1b[1;37;40m\x1b[0m";
  // Must stop the test here: with a shorter text the subtraction below would wrap round to a huge
  // offset.
  ASSERT_GE(s.size(), back.size());
  // Comparing the very end of the output shows that nothing is sent after the cursor goes back.
  EXPECT_EQ(s.substr(s.size() - back.size()), back);
}

TEST(Drawline, UnknownDirectionShowsTheMessageAndDrawsNothing) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  door.cs.CursorRow = 5;
  door.cs.CursorCol = 10;
  int16_t row = 8, col = 8, length = 10;
  kv::DRAWLINE(door, row, col, length, {.direction = "X", .fore = 7});

  const std::string msg = "Invalid Direction! Must be H or V string variable.";
  // The cursor is on row 5, so the message goes to row 6. Its 50 characters start at column (80 -
  // 50) / 2 = 15.
  EXPECT_EQ(cells(rig, 6, 15, 64), msg);         // the line after the cursor, centred
  EXPECT_EQ(rig.screen.cell(6, 15).attr, 0x8C);  // light red, blinking
  // Row 8 is where the line would have gone had the direction been known.
  EXPECT_EQ(cells(rig, 8, 1, 80), rep(80, ' '));
  EXPECT_NE(sent(rig).find(msg), std::string::npos);
  // The message moves the cursor too, so it has to be put back just as after a drawn line.
  EXPECT_EQ(door.cs.CursorRow, 5);
  EXPECT_EQ(door.cs.CursorCol, 10);
}

// ---------------------------------------------------------------- ERASEEOL

TEST(Eraseeol, ClearsRow23WithoutScrolling) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  fillScreen(rig, 'Z', 0x0A);
  kv::ERASEEOL(door, 23, 1, 4);

  // Column 80 is cleared as well, the cell where ordinary printing could wrap or scroll. 0x4F is
  // white (15) on background 4.
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(rig.screen.cell(23, c), (pc::Cell{' ', 0x4F})) << c;
  for (int r = 1; r <= 22; ++r) EXPECT_EQ(cells(rig, r, 1, 80), rep(80, 'Z')) << r;
  EXPECT_EQ(cells(rig, 24, 1, 80), rep(80, 'Z'));
  // The whole output is compared. The colour must come before the erase sequence, so that the
  // cleared cells can take the red background, PC colour 4 and ANSI 41. The erase is one short
  // sequence instead of 80 blanks.
  EXPECT_EQ(sent(rig), "\x1b[23;1f\x1b[0;30;40m\x1b[0m\x1b[1;37;41m\x1b[0K");
  EXPECT_EQ(door.cs.CursorRow, 23);
  // The cursor stays at the start of the cleared part, so text printed next begins there.
  EXPECT_EQ(door.cs.CursorCol, 1);
}

TEST(Eraseeol, ClearsFromTheColumnOn) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  door.cs.AnsiDetected = 0;  // the clear goes out all the same
  fillScreen(rig, 'Z', 0x0A);
  kv::ERASEEOL(door, 5, 40, 0);
  EXPECT_EQ(cells(rig, 5, 1, 39), rep(39, 'Z'));
  // The start column itself is cleared: 40 to 80 makes 41 cells.
  EXPECT_EQ(cells(rig, 5, 40, 80), rep(41, ' '));
  EXPECT_EQ(rig.screen.cell(5, 80).attr, 0x0F);
  EXPECT_EQ(cells(rig, 6, 1, 80), rep(80, 'Z'));
  EXPECT_NE(sent(rig).find("\x1b[1;37;40m\x1b[0K"), std::string::npos);
  EXPECT_EQ(door.cs.CursorRow, 5);
  EXPECT_EQ(door.cs.CursorCol, 40);
}

TEST(Eraseeol, LocalCallerGetsNothingSent) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  // Changed after the remote door is set up, so this flag alone makes the difference: the local
  // row is still cleared, but the line stays silent.
  door.cs.LocalMode = 1;
  fillScreen(rig, 'Z', 0x0A);
  kv::ERASEEOL(door, 7, 70, 1);
  EXPECT_EQ(cells(rig, 7, 70, 80), rep(11, ' '));
  EXPECT_EQ(rig.screen.cell(7, 75).attr, 0x1F);
  EXPECT_EQ(sent(rig), "");
}

struct Outside {
  int16_t row, col;
};

class EraseeolOutside : public ::testing::TestWithParam<Outside> {};

TEST_P(EraseeolOutside, DoesNothing) {
  const Outside o = GetParam();
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  fillScreen(rig, 'Z', 0x0A);
  // Differs from every position in the table, so a cursor move made before the range check would
  // show.
  door.cs.CursorRow = 9;
  door.cs.CursorCol = 9;
  kv::ERASEEOL(door, o.row, o.col, 4);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(cells(rig, r, 1, 80), rep(80, 'Z')) << r;
  EXPECT_EQ(sent(rig), "");
  EXPECT_EQ(door.cs.CursorRow, 9);
  EXPECT_EQ(door.cs.CursorCol, 9);
}

// Column 80 counts as outside although the screen has it, and so does row 24, one below the row 23
// that is cleared above. The zeros show that positions count from 1.
INSTANTIATE_TEST_SUITE_P(Cases, EraseeolOutside,
                         ::testing::Values(Outside{5, 80}, Outside{5, 0}, Outside{0, 1},
                                           Outside{24, 1}));

}  // namespace
