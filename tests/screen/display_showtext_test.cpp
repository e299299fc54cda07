// SHOWTEXT, NEWLINES and CLEARSCREEN: the caller's byte stream and the
// local screen's cells.
#include <gtest/gtest.h>

#include "screen/display.h"
#include "support/rig.h"

namespace {

// SHOWTEXT closes its output to an ANSI caller with this, so expected strings often end in W + R:
// back to the base colour, then the final reset.
const std::string R = "\x1b[0m";
const std::string W = "\x1b[1;37;40m";
const std::string Y = "\x1b[1;33;40m";
const std::string C = "\x1b[1;36;40m";

// What the caller has received so far.
std::string sent(kvtest::Rig& rig) {
  // Flushing first makes pending output show up in line.sent; a door without a com port has
  // nothing to flush.
  if (rig.door->com) rig.door->com->flush();
  return rig.line.sent;
}

// Returns the bytes after mark and moves mark to the new end, so successive calls each see one
// step's output.
std::string sentSince(kvtest::Rig& rig, size_t& mark) {
  std::string all = sent(rig);
  std::string s = all.substr(mark);
  mark = all.size();
  return s;
}

struct ShowTextTest : ::testing::Test {
  kvtest::Rig rig;
  kv::Door& door = rig.remoteDoor();
  // Takes the text by value because SHOWTEXT may write the case-folded form back into its
  // argument.
  void show(std::string text, const kv::TextOpts& opts) { kv::SHOWTEXT(door, text, opts); }
};

TEST_F(ShowTextTest, CommandPromptToAnAnsiCaller) {
  show("{Command{ @>@", {.row = 5, .col = 1});
  EXPECT_EQ(sent(rig), "\x1b[5;1f" + W + R + Y + "Command" + R + W + " " + R + C + ">" + R + W + R);
  // Only visible characters move the column: the 13 characters hold 4 codes, so 9 are shown and
  // the cursor goes from 1 to 10.
  EXPECT_EQ(door.cs.CursorCol, 10);
  EXPECT_EQ(door.cs.CursorRow, 5);
  // The local screen shows the same picture.
  EXPECT_EQ(rig.row(5).substr(0, 10), "Command > ");
  for (int c = 1; c <= 7; ++c) EXPECT_EQ(rig.screen.cell(5, c).attr, 0x0E) << c;
  EXPECT_EQ(rig.screen.cell(5, 8).attr, 0x0F);
  EXPECT_EQ(rig.screen.cell(5, 9).attr, 0x0B);
  // Later local output is bright white on black.
  EXPECT_EQ(rig.console.attr(), 0x0F);
}

TEST_F(ShowTextTest, PlainFormsWithoutColourOrAnsi) {
  // Turning colour off still leaves the caller cursor positioning and the closing reset. Without
  // detected ANSI, further down, even those go and only the bare text is sent.
  door.cs.AnsiMode = 0;
  show("{Command{ @>@", {.row = 5, .col = 1});
  EXPECT_EQ(sent(rig), "\x1b[5;1fCommand >\x1b[0m");

  size_t mark = sent(rig).size();
  door.cs.AnsiMode = -1;
  door.cs.AnsiDetected = 0;
  show("{Command{ @>@", {.row = 7, .col = 1});
  EXPECT_EQ(sentSince(rig, mark), "Command >");
  // Locally the text still stands at row 7, column 1.
  EXPECT_EQ(rig.row(7).substr(0, 9), "Command >");
  EXPECT_EQ(door.cs.CursorCol, 10);
}

TEST_F(ShowTextTest, DarkAndBlinkingStretchesOnTheLine) {
  struct Case {
    const char* text;
    std::string body;
  };
  for (const Case& c :
       std::initializer_list<Case>{{"*@dark@", W + R + "\x1b[0;36;40mdark" + R + W},
                                   {"%*@x@", W + R + "\x1b[5;36;40mx" + R + W},
                                   {"*%@x@", W + R + "\x1b[5;36;40mx" + R + W},
                                   {"%@x@", W + R + C + "\x1b[5;36;40mx" + R + W}}) {
    size_t mark = sent(rig).size();
    show(c.text, {.row = 1, .col = 1});
    EXPECT_EQ(sentSince(rig, mark), "\x1b[1;1f" + c.body + R) << c.text;
  }
  // Locally the blinking stretch has the blink bit.
  EXPECT_EQ(rig.screen.cell(1, 1).ch, 'x');
  // 0x80 is the blink bit and 0x0B is colour 11 on black, left by the last case, "%@x@".
  EXPECT_EQ(rig.screen.cell(1, 1).attr, 0x8B);
}

TEST_F(ShowTextTest, LoneCodeCountsInColumnAndCentring) {
  show("a@b", {.row = 2, .col = 4});
  EXPECT_EQ(sent(rig), "\x1b[2;4f" + W + "a@b" + R);
  // The unpaired code is shown, so it takes a column: 4 + 3 = 7.
  EXPECT_EQ(door.cs.CursorCol, 7);
  EXPECT_EQ(rig.row(2).substr(3, 3), "a@b");
}

TEST_F(ShowTextTest, LiteralLastsOneCall) {
  show("{x{", {.row = 1, .col = 1, .literal = true});
  EXPECT_EQ(sent(rig), "\x1b[1;1f" + W + "{x{" + R);
  EXPECT_EQ(rig.row(1).substr(0, 3), "{x{");
  size_t mark = sent(rig).size();
  // The same text without the flag is interpreted again, so the flag is not remembered in the
  // door.
  show("{x{", {.row = 1, .col = 1});
  EXPECT_EQ(sentSince(rig, mark), "\x1b[1;1f" + W + R + Y + "x" + R + W + R);
}

TEST_F(ShowTextTest, Centring) {
  struct Case {
    size_t length;
    bool centre;
    int16_t col;
  };
  // The column is (80 - length) / 2, rounded down and at least 1: 9 gives 35, 76 gives 2 and 80
  // gives 0, raised to 1. A text of 81 does not fit, so the column passed in, 5, is used.
  for (const Case& c : std::initializer_list<Case>{{10, true, 35},
                                                   {9, true, 35},
                                                   {76, true, 2},
                                                   {78, true, 1},
                                                   {79, true, 1},
                                                   {80, true, 1},
                                                   {81, true, 5},
                                                   {10, false, 5},
                                                   {0, true, 40}}) {
    size_t mark = sent(rig).size();
    show(std::string(c.length, 'x'), {.row = 3, .col = 5, .centre = c.centre});
    // Finding the sequence at position 0 makes this a prefix test; the text behind it is not
    // compared.
    EXPECT_EQ(sentSince(rig, mark).substr(0, 10).find("\x1b[3;" + std::to_string(c.col) + "f"), 0u)
        << c.length << " centre " << c.centre;
  }
}

TEST_F(ShowTextTest, RowAndColumnAreClampedAndKept) {
  show("x", {.row = 30, .col = 99});
  // Row 30 becomes 23 and column 99 becomes 80. After the "x" the column stays at 80 and does not
  // become 81.
  EXPECT_EQ(sent(rig), "\x1b[23;80f" + W + "x" + R);
  EXPECT_EQ(door.cs.CursorRow, 23);
  EXPECT_EQ(door.cs.CursorCol, 80);

  size_t mark = sent(rig).size();
  show("ab", {.row = 4, .col = 70});
  // With no row or column given, the text starts at the stored cursor, 70 + 2 = 72.
  show("cd", {});  // continues where the last text ended
  EXPECT_EQ(sentSince(rig, mark), "\x1b[4;70f" + W + "ab" + R + "\x1b[4;72f" + W + "cd" + R);
  // A text past column 80 is written whole; the column stops at 80.
  show(std::string(20, 'y'), {});
  // The text starts at column 74, so 7 of the 20 characters fill row 4 and the other 13 wrap to
  // row 5 on the local screen.
  EXPECT_EQ(door.cs.CursorCol, 80);
  EXPECT_EQ(rig.row(4).substr(73, 7), "yyyyyyy");
  EXPECT_EQ(rig.row(5).substr(0, 13), std::string(13, 'y'));
}

TEST_F(ShowTextTest, BellGoesToTheCallerOnly) {
  show("{Command{ @>@", {.bell = true, .row = 16, .col = 14, .centre = true});
  const std::string s = sent(rig);
  // Stops the test here if too little was sent, since size() - 5 would wrap around to a huge
  // offset.
  ASSERT_GE(s.size(), 5u);
  EXPECT_EQ(s.substr(s.size() - 5), R + "\x07");
  EXPECT_EQ(rig.screen.bells(), 0);
}

TEST_F(ShowTextTest, NewlineAfterTheText) {
  show("hello", {.row = 3, .col = 1, .newline = true});
  EXPECT_EQ(sent(rig), "\x1b[3;1f" + W + "hello" + R + "\r\n");
  EXPECT_EQ(door.cs.CursorRow, 4);
  EXPECT_EQ(door.cs.CursorCol, 1);
}

TEST_F(ShowTextTest, CaseFoldChangesTheCallersText) {
  std::string text = "ABC";
  // Called directly, not through show(), because the change to the caller's own string is what is
  // checked. -1 folds to lower case, 1 to upper case, and 2 leaves the text alone.
  kv::SHOWTEXT(door, text, {.row = 1, .col = 1, .casefold = -1});
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(rig.row(1).substr(0, 3), "abc");
  text = "Mixed {Case{";
  kv::SHOWTEXT(door, text, {.row = 1, .col = 1, .casefold = 1});
  EXPECT_EQ(text, "MIXED {CASE{");
  text = "Keep";
  kv::SHOWTEXT(door, text, {.row = 1, .col = 1, .casefold = 2});
  EXPECT_EQ(text, "Keep");
}

TEST_F(ShowTextTest, LocalCallerAndDisplayOff) {
  kvtest::Rig local;
  kv::Door& d = local.localDoor();
  kv::SHOWTEXT(d, "{hi{", {.bell = true, .row = 2, .col = 3, .newline = true});
  EXPECT_EQ(local.line.sent, "");
  EXPECT_EQ(local.row(2).substr(2, 2), "hi");
  EXPECT_EQ(local.screen.cell(2, 3).attr, 0x0E);

  door.cs.DisplayOn = 0;
  // An unchanged generation shows that nothing was drawn locally, while the caller still gets the
  // whole text.
  const auto before = rig.screen.generation();
  show("{hi{", {.row = 2, .col = 3});
  EXPECT_EQ(sent(rig), "\x1b[2;3f" + W + R + Y + "hi" + R + W + R);
  EXPECT_EQ(rig.screen.generation(), before);
}

TEST_F(ShowTextTest, NewLinesAtTheBottomSendTheLineEndTwice) {
  size_t mark = 0;
  kv::NEWLINES(door, 0);
  door.cs.CursorCol = 17;
  kv::NEWLINES(door, 0);
  EXPECT_EQ(door.cs.CursorCol, 17);
  EXPECT_EQ(sentSince(rig, mark), "");

  door.cs.CursorRow = 21;
  kv::NEWLINES(door, 3);
  // From row 21 the first two line ends move to 22 and 23. The third is already on the bottom row
  // and is sent twice, so 1 + 1 + 2 = 4 go out and the row stays at 23.
  EXPECT_EQ(sentSince(rig, mark), "\r\n\r\n\r\n\r\n");
  EXPECT_EQ(door.cs.CursorRow, 23);
  EXPECT_EQ(door.cs.CursorCol, 1);
  kv::NEWLINES(door, 1);
  EXPECT_EQ(sentSince(rig, mark), "\r\n\r\n");
  EXPECT_EQ(door.cs.CursorRow, 23);
}

TEST_F(ShowTextTest, LocalLineEndScrollsOnlyTheTextArea) {
  // A marker just below the text area; it would move if the line end on row 23 scrolled all 25
  // rows.
  rig.screen.setCell(24, 1, pc::Cell{'S', 0x70});
  show("top", {.row = 1, .col = 1});
  show("bottom", {.row = 23, .col = 1, .newline = true});
  EXPECT_EQ(rig.row(22).substr(0, 6), "bottom");
  EXPECT_EQ(rig.row(23), std::string(80, ' '));
  EXPECT_EQ(rig.screen.cell(24, 1).ch, 'S');
}

TEST_F(ShowTextTest, ClearScreenNormalisesTheBackground) {
  struct Case {
    int16_t back, normal;
  };
  // The result is the number modulo 8: 12 gives 4, 23 gives 7 and 40 gives 0.
  for (const Case& c : std::initializer_list<Case>{{12, 4},
                                                   {40, 0},
                                                   {7, 7},
                                                   {8, 0},
                                                   {15, 7},
                                                   {16, 0},
                                                   {23, 7},
                                                   {24, 0},
                                                   {31, 7},
                                                   {32, 0}}) {
    // CLEARSCREEN writes the normalised number back, so it needs a variable it can change.
    int16_t back = c.back;
    kv::CLEARSCREEN(door, back);
    EXPECT_EQ(back, c.normal) << c.back;
  }
}

TEST_F(ShowTextTest, ClearScreenOnBothSides) {
  door.cs.NodeNumber = 1;
  door.cs.CursorRow = 9;
  door.cs.CursorCol = 9;
  show("old text", {.row = 5, .col = 5});
  size_t mark = sent(rig).size();
  int16_t back = 12;
  kv::CLEARSCREEN(door, back);
  // The colour goes out before the erase, so that a terminal that erases with the current
  // background clears to red: 12 becomes 4, which is ANSI 41.
  EXPECT_EQ(sentSince(rig, mark), "\x1b[1;37;41m\x1b[2J");
  EXPECT_EQ(door.cs.CursorRow, 1);
  EXPECT_EQ(door.cs.CursorCol, 1);
  EXPECT_EQ(rig.row(5), std::string(80, ' '));
  EXPECT_EQ(rig.screen.cell(5, 5).attr >> 4, 4);  // cleared to red
  // The status lines are drawn in black on grey, the text area is 1-23 again.
  EXPECT_EQ(rig.row(24).substr(0, 3), "1 (");
  EXPECT_EQ(rig.row(25).substr(0, 3), "G (");
  EXPECT_EQ(rig.screen.cell(25, 80).attr, 0x70);
  EXPECT_EQ(rig.screen.areaTop(), 1);
  EXPECT_EQ(rig.screen.areaBottom(), 23);
  EXPECT_EQ(rig.screen.cursorRow(), 1);
  EXPECT_EQ(rig.screen.cursorCol(), 1);
  EXPECT_EQ(rig.console.attr(), 0x07);

  door.cs.AnsiDetected = 0;
  kv::CLEARSCREEN(door, 0);
  // A caller without ANSI gets a single form feed in place of the sequences.
  EXPECT_EQ(sentSince(rig, mark), "\x0c");
}

TEST_F(ShowTextTest, ClearScreenSendsNothingToALocalCaller) {
  kvtest::Rig local;
  kv::Door& d = local.localDoor();
  d.cs.DisplayOn = 0;
  local.screen.setCell(3, 3, pc::Cell{'k', 0x07});
  kv::CLEARSCREEN(d, 0);
  EXPECT_EQ(local.line.sent, "");
  EXPECT_EQ(local.screen.cell(3, 3).ch, 'k');  // the display is off
}

}  // namespace
