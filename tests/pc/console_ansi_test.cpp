// The ANSI console: the byte parser's events and the ANSI.SYS meaning of
// cursor, erase and colour sequences.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/screen.h"

namespace {

using pc::AnsiParser;
using pc::Cell;
using pc::Console;
using pc::CsiSequence;
using pc::Screen;

const std::string ESC = "\x1b";

// The parser's events as text: P<byte> C<byte> and CSI as [params;final].
std::string events(std::string_view bytes) {
  std::string out;
  // The three callbacks are, in order, for shown bytes, acting controls and complete CSI
  // sequences.
  AnsiParser p(AnsiParser::Handler{
      [&](uint8_t c) { out += "P" + std::string(1, static_cast<char>(c)) + " "; },
      [&](uint8_t c) { out += "C" + std::to_string(c) + " "; },
      [&](const CsiSequence& s) {
        out += "[";
        // A marker such as '?' is put before the numbers, so ESC[?7h reads as [?7h].
        if (s.intermediate) out += s.intermediate;
        for (size_t i = 0; i < s.params.size(); ++i)
          out += (i ? "," : "") + std::to_string(s.params[i]);
        out += std::string(1, s.final) + "] ";
      }});
  p.feed(bytes);
  return out;
}

// Each case gets a new parser from events(), so a sequence left open by one cannot swallow the
// start of the next.
TEST(AnsiParserTest, Events) {
  struct Case {
    std::string in, want;
  };
  // A parameter left out is reported as -1, which keeps it apart from a typed 0, while ESC[m gives
  // an empty list. An oversized number stops at 9999 instead of overflowing.
  const Case cases[] = {
      {"ab", "Pa Pb "},
      {"\r\n\b\a\t" + std::string(1, '\0'), "C13 C10 C8 C7 C9 C0 "},
      {"\x0c\x1a\x01", "P\x0c P\x1a P\x01 "},  // other controls are glyphs
      {ESC + "[5;1f", "[5,1f] "},
      {ESC + "[m", "[m] "},
      {ESC + "[;7H", "[-1,7H] "},
      {ESC + "[5;m", "[5,-1m] "},
      {ESC + "[?7h", "[?7h] "},
      {ESC + "[99999999999999999999A", "[9999A] "},
      {ESC + "x" + "y", "Py "},                           // ESC and its byte are dropped
      {ESC + ESC + "[1m", "P[ P1 Pm "},                   // a second ESC is that byte
      {ESC + "[1;2\r\n", "C13 C10 "},                     // a control ends the sequence and acts
      {ESC + "[1" + ESC + "[2J", "[2J] "},                // so does ESC, which starts the next
      {ESC + "[1\xb3" + "x", "Px "},                      // a high byte is junk: both dropped
      {ESC + "[1 qz", "Pz "},                             // intermediates: dropped to the final
      {ESC + "[1?2hz", "Pz "},                            // a marker after a digit: junk
      {ESC + "[" + std::string(100, '1') + "mz", "Pz "},  // too long: dropped whole
      {ESC + "[" + std::string(200, ';') + "mz", "Pz "},  // too many params: dropped whole
      {ESC + "[", ""},                                    // unfinished at the end: nothing yet
  };
  for (const Case& k : cases) EXPECT_EQ(events(k.in), k.want) << k.in;
}

TEST(AnsiParserTest, ASequenceMaySpanWrites) {
  std::string out;
  // The control callback may be null here because the input holds no control byte other than ESC,
  // which starts a sequence and is not reported.
  AnsiParser p(AnsiParser::Handler{
      [&](uint8_t c) { out += static_cast<char>(c); }, nullptr,
      [&](const CsiSequence& s) { out += "<" + std::string(1, s.final) + ">"; }});
  p.feed("a\x1b");
  p.feed("[1;");
  p.feed("31mb");
  EXPECT_EQ(out, "a<m>b");
}

// The console draws into the screen it was built on, so screen has to be declared first. Each test
// gets a fresh pair, but the cases of a table inside one test share it and must reset what they
// depend on.
struct ConsoleFixture : ::testing::Test {
  Screen screen;
  Console con{screen};
  std::string row(int r) const {
    std::string out;
    // Cells count from 1 and the string from 0: column 71 is index 70.
    for (int c = 1; c <= Screen::Cols; ++c) out += static_cast<char>(screen.cell(r, c).ch);
    return out;
  }
};

TEST_F(ConsoleFixture, CursorSequences) {
  struct Case {
    int row, col;
    std::string seq;
    int wantRow, wantCol;
  };
  // A missing number or a 0 counts as 1, so both [A and [0A go from row 10 to 9. Targets off the
  // screen are clamped: [40;99H lands on 25,80, and [100C stops at column 80 without wrapping. The
  // last three sequences must leave the cursor alone.
  const Case cases[] = {
      {10, 10, "[5;1f", 5, 1},     {10, 10, "[5;1H", 5, 1},   {10, 10, "[H", 1, 1},
      {10, 10, "[;20H", 1, 20},    {10, 10, "[7H", 7, 1},     {10, 10, "[0;0f", 1, 1},
      {10, 10, "[40;99H", 25, 80}, {10, 10, "[24;1H", 24, 1}, {10, 10, "[A", 9, 10},
      {10, 10, "[3A", 7, 10},      {10, 10, "[30A", 1, 10},   {10, 10, "[0A", 9, 10},
      {10, 10, "[2B", 12, 10},     {23, 10, "[5B", 25, 10},   {10, 10, "[C", 10, 11},
      {10, 10, "[100C", 10, 80},   {10, 10, "[4D", 10, 6},    {10, 10, "[20D", 10, 1},
      {10, 10, "[?25l", 10, 10},   {10, 10, "[6n", 10, 10},   {10, 10, "[2K", 10, 10},
  };
  for (const Case& k : cases) {
    screen.setCursor(k.row, k.col);
    con.write(ESC + k.seq);
    EXPECT_EQ(screen.cursorRow(), k.wantRow) << k.seq;
    EXPECT_EQ(screen.cursorCol(), k.wantCol) << k.seq;
  }
}

// Row 23 is where a line feed scrolls the text area. The x still being in row 23 shows that cursor
// down only moved the cursor.
TEST_F(ConsoleFixture, CursorDownNeverScrolls) {
  screen.setCursor(23, 1);
  con.write("x" + ESC + "[B");
  EXPECT_EQ(screen.cell(23, 1).ch, 'x');
  EXPECT_EQ(screen.cursorRow(), 24);
}

TEST_F(ConsoleFixture, SaveAndRestoreCursor) {
  // The z lands on the saved 3,4 and moves the cursor to column 5. The second restore gives column
  // 4 again, so neither writing nor restoring alters the saved place.
  con.write(ESC + "[3;4H" + ESC + "[s" + ESC + "[20;70Hxy" + ESC + "[u" + "z");
  EXPECT_EQ(screen.cell(3, 4).ch, 'z');
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorCol(), 5);
  con.write(ESC + "[2J" + ESC + "[u");  // the saved place survives a clear
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorCol(), 4);
}

TEST_F(ConsoleFixture, SgrGivesPcAttributes) {
  struct Case {
    std::string sgr;
    uint8_t want;
  };
  // The low four bits are the foreground, with 8 for bright; the next three are the background,
  // and 0x80 is blink. ANSI and PC number the colours differently: red is 1 in 31 but 4 in the
  // attribute. So 1;33;41 gives 6 + 8 = 0x0E for the foreground and 0x40 for the background,
  // together 0x4E.
  const Case cases[] = {
      {"[0;30;40m", 0x00},
      {"[0;34;40m", 0x01},
      {"[0;32;40m", 0x02},
      {"[0;36;40m", 0x03},
      {"[0;31;40m", 0x04},
      {"[0;35;40m", 0x05},
      {"[0;33;40m", 0x06},
      {"[0;37;40m", 0x07},
      {"[1;30;40m", 0x08},
      {"[1;36;40m", 0x0B},
      {"[1;31;40m", 0x0C},
      {"[1;37;40m", 0x0F},
      {"[0;37;44m", 0x17},
      {"[0;30;47m", 0x70},
      {"[1;33;41m", 0x4E},
      {"[0;37;46m", 0x37},
      {"[5;36;40m", 0x83},               // blink on dark cyan
      {"[1;36;40m\x1b[5;36;40m", 0x8B},  // the door's bright blink: two pairs
      {"[0m\x1b[5;36;40m", 0x83},        // a reset in between leaves it dark
      {"[1;37;40m\x1b[m", 0x07},         // ESC[m is a reset
      {"[31m", 0x04},                    // colours change only their part
      {"[1m\x1b[32m", 0x0A},
      {"[44m\x1b[33m", 0x16},
      {"[0;37;44m\x1b[7m", 0x71},         // reverse swaps the colours
      {"[0;37;44m\x1b[7m\x1b[7m", 0x71},  // a second reverse changes nothing
      {"[1;31;44m\x1b[8m", 0x11},         // concealed: foreground as background
      {"[1;4;22;39;49;90;31m", 0x0C},     // unknown numbers are skipped
      {"[;1m", 0x0F},                     // a missing number is 0
  };
  for (const Case& k : cases) {
    con.setAttr(0x07);
    // Starting from a reset matters for cases that set only one part: [31m gives 0x04 only on a
    // black background without bright or blink. One ESC is added here, so cases with several
    // sequences carry the further ones themselves.
    con.write(ESC + "[0m" + ESC + k.sgr);
    EXPECT_EQ(con.attr(), k.want) << k.sgr;
  }
}

TEST_F(ConsoleFixture, TextTakesTheAttributeInForce) {
  con.write(ESC + "[1;33;41mA" + ESC + "[0mB");
  EXPECT_EQ(screen.cell(1, 1), (Cell{'A', 0x4E}));
  EXPECT_EQ(screen.cell(1, 2), (Cell{'B', 0x07}));
}

TEST_F(ConsoleFixture, SetColorFollowsBasicColor) {
  struct Case {
    int fore, back;
    uint8_t want;
  };
  // Foregrounds from 16 up mean the colour less 16, blinking: 28 on 1 is 12 with blink, 0x0C +
  // 0x10 + 0x80 = 0x9C.
  const Case cases[] = {{7, 0, 0x07},  {15, 0, 0x0F}, {0, 7, 0x70}, {14, 4, 0x4E},
                        {16, 7, 0xF0}, {28, 1, 0x9C}, {12, 0, 0x0C}};
  for (const Case& k : cases) {
    con.setColor(k.fore, k.back);
    EXPECT_EQ(con.attr(), k.want) << k.fore << " on " << k.back;
  }
}

TEST_F(ConsoleFixture, EraseDisplayClearsInTheAttributeAndHomes) {
  con.write(ESC + "[24;1Hstatus" + ESC + "[10;10Htext" + ESC + "[0;37;44m" + ESC + "[2J");
  // Rows 24 and 25 are checked as well because a clear covers them, although scrolling leaves them
  // alone.
  for (int r : {1, 10, 24, 25}) EXPECT_EQ(row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(screen.cell(25, 80).attr, 0x17);
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorCol(), 1);
  // Only 2J: the others are not ANSI.SYS sequences.
  con.write("abc" + ESC + "[J" + ESC + "[0J" + ESC + "[1J");
  EXPECT_EQ(row(1).substr(0, 3), "abc");
}

TEST_F(ConsoleFixture, EraseLineClearsFromTheCursorInTheAttribute) {
  for (const std::string& seq : {std::string("[K"), std::string("[0K")}) {
    // The second round begins with 0x4F still in force from the first. Without the reset the x's
    // would be written in it, and the check of column 10 for 0x07 would fail.
    con.write(ESC + "[0m" + ESC + "[5;1H" + std::string(80, 'x'));
    con.write(ESC + "[0m" + ESC + "[5;11H" + ESC + "[1;37;41m" + ESC + seq);
    EXPECT_EQ(row(5), std::string(10, 'x') + std::string(70, ' ')) << seq;
    EXPECT_EQ(screen.cell(5, 10).attr, 0x07) << seq;
    EXPECT_EQ(screen.cell(5, 11).attr, 0x4F) << seq;
    EXPECT_EQ(screen.cell(5, 80).attr, 0x4F) << seq;
    // Filling all 80 columns takes the text up to the edge of row 6, which must stay blank.
    EXPECT_EQ(screen.cell(6, 1).ch, ' ') << seq;
    EXPECT_EQ(screen.cursorCol(), 11) << seq;
  }
}

TEST_F(ConsoleFixture, Controls) {
  struct Case {
    int col;
    std::string bytes;
    int wantRow, wantCol;
  };
  // A line feed keeps the column, and a backspace stops at column 1. Tab stops are 1, 9, 17 and so
  // on up to 73, so a tab from column 75 runs past column 80 and ends at the start of row 6.
  const Case cases[] = {
      {10, "\r", 5, 1},  {10, "\n", 6, 10}, {10, "\b", 5, 9},
      {1, "\b", 5, 1},   {1, "\t", 5, 9},   {9, "\t", 5, 17},
      {12, "\t", 5, 17}, {75, "\t", 6, 1},  {10, std::string(1, '\0'), 5, 10},
      {10, "\a", 5, 10},
  };
  for (const Case& k : cases) {
    screen.setCursor(5, k.col);
    con.write(k.bytes);
    EXPECT_EQ(screen.cursorRow(), k.wantRow) << static_cast<int>(k.bytes[0]) << " at " << k.col;
    EXPECT_EQ(screen.cursorCol(), k.wantCol) << static_cast<int>(k.bytes[0]) << " at " << k.col;
  }
  // The count runs over the whole table, in which just one case holds a bell.
  EXPECT_EQ(screen.bells(), 1);
}

TEST_F(ConsoleFixture, FormFeedAndOtherControlsShowAsGlyphs) {
  con.write("\x0c\x01\x1a\x7f");
  EXPECT_EQ(row(1).substr(0, 4), "\x0c\x01\x1a\x7f");
  EXPECT_EQ(screen.cursorCol(), 5);
}

TEST_F(ConsoleFixture, TabWritesBlanksLikeDos) {
  // After the carriage return, ab covers columns 1 and 2, the tab blanks 3 to 8 and c lands on 9;
  // the x's from column 10 on remain.
  con.write(std::string(20, 'x') + "\r" + "ab\tc");
  EXPECT_EQ(row(1).substr(0, 12), "ab      cxxx");
}

TEST_F(ConsoleFixture, NulAndBellLeaveTheCells) {
  // The y must land on column 1: neither byte may move the cursor or overwrite a cell.
  con.write(std::string(5, 'x') + "\r" + std::string(1, '\0') + "\a" + "y");
  EXPECT_EQ(row(1).substr(0, 5), "yxxxx");
}

TEST_F(ConsoleFixture, LongTextWrapsAndScrollsOnlyTheTextArea) {
  con.write(ESC + "[24;1Hrow 24" + ESC + "[25;1Hrow 25");
  con.write(ESC + "[1;1Htop line");
  // The ten a's fill columns 71 to 80 of row 23. Wrapping for the b's scrolls rows 1 to 23 up by
  // one, so the a's end in row 22 and the b's start row 23, while rows 24 and 25 stay put.
  con.write(ESC + "[23;71H" + std::string(10, 'a') + "bbbb");
  EXPECT_EQ(row(1).substr(0, 8), std::string(8, ' '));  // "top line" scrolled away
  EXPECT_EQ(row(22).substr(70), std::string(10, 'a'));
  EXPECT_EQ(row(23).substr(0, 5), "bbbb ");
  EXPECT_EQ(row(24).substr(0, 6), "row 24");
  EXPECT_EQ(row(25).substr(0, 6), "row 25");
  EXPECT_EQ(screen.cursorRow(), 23);
  EXPECT_EQ(screen.cursorCol(), 5);
}

TEST_F(ConsoleFixture, ScrolledInLinesTakeTheCurrentBackground) {
  // The line feed on row 23 scrolls a new line in with 0x17; row 24 lies outside the text area and
  // keeps 0x07.
  con.write(ESC + "[23;1H" + ESC + "[0;37;44m\r\n");
  EXPECT_EQ(screen.cell(23, 1).attr, 0x17);
  EXPECT_EQ(screen.cell(24, 1).attr, 0x07);
}

TEST_F(ConsoleFixture, GarbageNeverThrowsAndKeepsTheCursorOnTheScreen) {
  // The fixed seed gives the same junk on every run, so a failure can be repeated.
  std::mt19937 rng(1994);
  // Bytes weighted towards the ones that steer the parser.
  const std::string steer = "\x1b[;0123456789?HfABCDsuJKmhl\r\n\b\t\a";
  // The console is not reset between rounds, so a sequence cut off at the end of one string
  // carries on into the next.
  for (int round = 0; round < 300; ++round) {
    std::string junk;
    const int len = static_cast<int>(rng() % 400);
    for (int i = 0; i < len; ++i)
      junk += (rng() % 2) ? steer[rng() % steer.size()] : static_cast<char>(rng() % 256);
    ASSERT_NO_THROW(con.write(junk));
    ASSERT_GE(screen.cursorRow(), 1);
    ASSERT_LE(screen.cursorRow(), Screen::Rows);
    ASSERT_GE(screen.cursorCol(), 1);
    ASSERT_LE(screen.cursorCol(), Screen::Cols);
  }
  // After any junk (one byte ends whatever sequence was open) the console
  // understands a clean sequence again.
  con.write("x\r" + ESC + "[0m" + ESC + "[3;3Hok");
  // Only columns 3 and 4 are compared, since the rest of the row may still hold junk.
  EXPECT_EQ(row(3).substr(2, 2), "ok");
  EXPECT_EQ(screen.cell(3, 3).attr, 0x07);
}

}  // namespace
