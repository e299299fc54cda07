// Column 80 as the caller's terminal has it: the character is written there,
// the cursor stays, and only the next character wraps (and, on the text
// area's last row, scrolls). And the colour of shared text: the caller's
// terminal keeps its own from the last bytes it got.
#include <gtest/gtest.h>

#include <string>

#include "pc/console.h"
#include "pc/screen.h"

namespace {

using pc::Console;
using pc::Screen;

const std::string ESC = "\x1b";

std::string row(const Screen& s, int r) {
  std::string out;
  for (int c = 1; c <= Screen::Cols; ++c) out += static_cast<char>(s.cell(r, c).ch);
  return out;
}

TEST(ConsoleColumn80, TheNextByteDecidesWhatColumn80Does) {
  struct Case {
    const char* name;
    int startRow;
    std::string after;     // bytes after 80 characters
    int wantRow, wantCol;  // the cursor afterwards
    bool scrolled;         // row 1's "top" moved away
  };
  const Case cases[] = {
      {"nothing: the cursor stays in column 80", 23, "", 23, 80, false},
      {"a character wraps and scrolls", 23, "x", 23, 2, true},
      {"CR LF: one line down, not two", 10, "\r\n", 11, 1, false},
      {"CR LF on the last row scrolls once", 23, "\r\n", 23, 1, true},
      {"a cursor position cancels the wrap", 23, ESC + "[5;5Hx", 5, 6, false},
      {"a colour keeps it", 23, ESC + "[0;31mx", 23, 2, true},
      {"backspace steps back from column 80", 23, "\bx", 23, 80, false},
      {"a NUL changes nothing", 23, std::string(1, '\0'), 23, 80, false},
  };
  for (const Case& k : cases) {
    Screen screen;
    Console con(screen);
    con.write(ESC + "[1;1Htop");
    con.write(ESC + "[" + std::to_string(k.startRow) + ";1H" + std::string(80, '='));
    con.write(k.after);
    EXPECT_EQ(screen.cursorRow(), k.wantRow) << k.name;
    EXPECT_EQ(screen.cursorCol(), k.wantCol) << k.name;
    EXPECT_EQ(row(screen, 1).substr(0, 3) != "top", k.scrolled) << k.name;
  }
}

TEST(ConsoleColumn80, AnArtLineOf80ThenCrLfLeavesNoBlankLine) {
  Screen screen;
  Console con(screen);
  con.write(std::string(80, 'a') + "\r\n" + std::string(80, 'b') + "\r\nc");
  EXPECT_EQ(row(screen, 1), std::string(80, 'a'));
  EXPECT_EQ(row(screen, 2), std::string(80, 'b'));
  EXPECT_EQ(row(screen, 3).substr(0, 2), "c ");
}

TEST(ConsoleColumn80, TheWrapIsForgottenWhenTheCursorWasMovedElsewhere) {
  Screen screen;
  Console con(screen);
  con.write(ESC + "[5;1H" + std::string(80, '='));
  screen.setCursor(9, 10);  // the status lines and others move the cursor directly
  con.write("x");
  EXPECT_EQ(screen.cell(9, 10).ch, 'x');
  EXPECT_EQ(screen.cell(6, 1).ch, ' ');
}

TEST(ConsoleSharedColour, SharedBytesStartFromTheColourTheLastOnesLeft) {
  Screen screen;
  Console con(screen);
  // The caller's terminal was left bold (a clear in bright white) ...
  con.writeShared(ESC + "[1;37;40m" + ESC + "[2J");
  // ... while the door set its own local colour in between.
  con.setColor(7, 0);
  con.write("local");
  // A blink sequence that does not reset keeps the caller's bold.
  con.writeShared(ESC + "[3;1H" + ESC + "[5;36;40mx" + ESC + "[0m");
  EXPECT_EQ(screen.cell(1, 1).attr, 0x07);  // the local text
  EXPECT_EQ(screen.cell(3, 1).attr, 0x8B);  // bright cyan, blinking, as the caller sees it
  // After the reset the caller is back to grey; so is the next shared text.
  con.setColor(15, 0);
  con.writeShared(ESC + "[4;1H" + ESC + "[5;36;40my");
  EXPECT_EQ(screen.cell(4, 1).attr, 0x83);
}

}  // namespace
