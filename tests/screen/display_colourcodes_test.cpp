// The colour-code interpreter (coloured and plain form) and ANSICOLOR.
#include <gtest/gtest.h>

#include "screen/display.h"
#include "support/rig.h"

namespace {

// The sequences the expected forms are written in.
const std::string R = "\x1b[0m";         // reset between stretches
// The 8 in colour 15 becomes the leading 1 and the remaining 7 becomes 37. The low three bits are
// in PC order, so 14 (8 + 6) gives 33 and 9 (8 + 1) gives 34.
const std::string W = "\x1b[1;37;40m";   // 15 on 0
const std::string G = "\x1b[0;37;40m";   // 7 on 0
const std::string Y = "\x1b[1;33;40m";   // 14 on 0
const std::string C = "\x1b[1;36;40m";   // 11 on 0
const std::string B = "\x1b[1;34;40m";   // 9 on 0
const std::string c3 = "\x1b[0;36;40m";  // 3 on 0
const std::string c3blink = "\x1b[5;36;40m";
// Blink takes the digit that would otherwise carry brightness. A bright blinking stretch therefore
// sends C first and then this, with no reset between them, because a reset would drop the bold.
const std::string C11blink = "\x1b[5;36;40m";  // second pair of blinking 11

// Rows are filled by position, so a new field has to go into the same place in every row.
struct Case {
  const char* name;
  std::string text;
  int16_t fore, back, blink;
  bool literal, ansiMode;
  std::string coloured, plain;
};

// A code works only when the same character comes again later; otherwise it stays as text. Each
// change of stretch sends R and then the full new colour, which keeps bold or blink from leaking
// on. In "{Command{ @>@" the base W comes first, Y covers "Command", W returns for the blank, C
// covers ">" and W closes.
TEST(ColourCodes, Forms) {
  const std::vector<Case> cases = {
      {"two pairs", "{Command{ @>@", 15, 0, 0, false, true,
       W + R + Y + "Command" + R + W + " " + R + C + ">" + R + W, "Command >"},
      {"menu line", "}L}{){~ist Available Files~", 15, 0, 0, false, true,
       W + R + W + "L" + R + W + R + Y + ")" + R + W + R + B + "ist Available Files" + R + W,
       "L)ist Available Files"},
      {"dark prefix", "*@dark@", 15, 0, 0, false, true, W + R + c3 + "dark" + R + W, "dark"},
      {"dark blink %*", "%*@x@", 15, 0, 0, false, true, W + R + c3blink + "x" + R + W, "x"},
      {"dark blink *%", "*%@x@", 15, 0, 0, false, true, W + R + c3blink + "x" + R + W, "x"},
      {"bright blink", "%@x@", 15, 0, 0, false, true, W + R + C + C11blink + "x" + R + W, "x"},
      {"blinking stretch inside text", " Press <%}ENTER}> to Continue ", 11, 0, 0, false, true,
       C + " Press <" + R + W + "\x1b[5;37;40m" + "ENTER" + R + C + "> to Continue ",
       " Press <ENTER> to Continue "},
      {"only one of two stars is a prefix", "**@x@", 15, 0, 0, false, true,
       W + "*" + R + c3 + "x" + R + W, "*x"},
      {"lone code is text", "a@b", 15, 0, 0, false, true, W + "a@b", "a@b"},
      {"lone code after a pair", "{a{@", 15, 0, 0, false, true, W + R + Y + "a" + R + W + "@",
       "a@"},
      {"prefix before a lone code stays", "*@", 15, 0, 0, false, true, W + "*@", "*@"},
      {"lone code before a pair is skipped", "@ {x{", 15, 0, 0, false, true,
       W + "@ " + R + Y + "x" + R + W, "@ x"},
      // After the inner pair the colour goes back to the base, not to yellow.
      {"nested", "{a@b@c{", 15, 0, 0, false, true,
       W + R + Y + "a" + R + C + "b" + R + W + "c" + R + W, "abc"},
      {"overlapping", "{a@b{c@", 15, 0, 0, false, true,
       W + R + Y + "a" + R + C + "b" + R + W + "c" + R + W, "abc"},
      {"empty stretch", "{{x", 15, 0, 0, false, true, W + R + Y + R + W + "x", "x"},
      {"background for every stretch", "@x@", 7, 4, 0, false, true,
       "\x1b[0;37;41m" + R + "\x1b[1;36;41m" + "x" + R + "\x1b[0;37;41m", "x"},
      {"blinking bright base", "x", 15, 0, 1, false, true, W + "\x1b[5;37;40m" + "x", "x"},
      {"blinking dark base", "x", 3, 0, 1, false, true, c3blink + "x", "x"},
      {"blinking base comes back after a stretch", "a{b{c", 7, 0, 1, false, true,
       "\x1b[5;37;40m" + std::string("a") + R + Y + "b" + R + "\x1b[5;37;40m" + "c", "abc"},
      {"colours off the table", "x", 20, 9, 0, false, true, W + "x", "x"},
      {"blink of a number off the table counts as bright", "x", 20, 0, 1, false, true,
       W + "\x1b[5;37;40m" + "x", "x"},
      {"AnsiMode 0 forces bright white on black", "*@dark@", 2, 3, 0, false, false,
       W + R + W + "dark" + R + W, "dark"},
      {"AnsiMode 0 keeps the blink digit", "x", 3, 0, 1, false, false,
       "\x1b[5;37;40m" + std::string("x"), "x"},
      {"literal", "{x{", 15, 0, 0, true, true, W + "{x{", "{x{"},
      // Bytes of the text that look like our sequences are still text.
      {"text with its own escape", "\x1b[2J@x@", 15, 0, 0, false, true,
       W + "\x1b[2J" + R + C + "x" + R + W, "\x1b[2Jx"},
      {"empty", "", 15, 0, 0, false, true, W, ""},
  };
  for (const Case& c : cases) {
    // With literal set the codes stay in both results. With ansiMode false they are still cut out,
    // but every colour becomes 15 on 0 and only blink survives.
    const kv::ShownText s = kv::colourCodes(c.text, c.fore, c.back, c.blink, c.literal, c.ansiMode);
    EXPECT_EQ(s.coloured, c.coloured) << c.name;
    EXPECT_EQ(s.plain, c.plain) << c.name;
  }
}

// The base of 0 on 0 gives 0;30;40, which none of the codes produces, so the colour inside the
// stretch can only come from the code.
TEST(ColourCodes, EveryCodeHasItsColour) {
  struct Code {
    char code;
    const char* bright;
    const char* dark;
  };
  for (const Code& k : std::initializer_list<Code>{{'@', "[1;36;", "[0;36;"},
                                                   {'^', "[1;31;", "[0;31;"},
                                                   {'|', "[1;35;", "[0;35;"},
                                                   {'{', "[1;33;", "[0;33;"},
                                                   {'}', "[1;37;", "[0;37;"},
                                                   {'~', "[1;34;", "[0;34;"},
                                                   {'`', "[1;32;", "[0;32;"}}) {
    const std::string pair = std::string(1, k.code) + "x" + k.code;
    EXPECT_EQ(kv::colourCodes(pair, 0, 0, 0, false, true).coloured,
              "\x1b[0;30;40m" + R + "\x1b" + k.bright + "40mx" + R + "\x1b[0;30;40m")
        << k.code;
    // The star is swallowed and turns the first digit from 1 to 0; the hue stays.
    EXPECT_EQ(kv::colourCodes("*" + pair, 0, 0, 0, false, true).coloured,
              "\x1b[0;30;40m" + R + "\x1b" + k.dark + "40mx" + R + "\x1b[0;30;40m")
        << k.code;
  }
}

TEST(AnsiColor, TableAndAnsiModeZero) {
  kvtest::Rig rig;
  kv::Door& door = rig.remoteDoor();
  // ANSI has the red and blue bits the other way round from the PC numbers: 1 is 34 and 4 is 31,
  // while 0, 2, 5 and 7 keep their digit.
  const char* fore[] = {"[0;30;", "[0;34;", "[0;32;", "[0;36;", "[0;31;", "[0;35;",
                        "[0;33;", "[0;37;", "[1;30;", "[1;34;", "[1;32;", "[1;36;",
                        "[1;31;", "[1;35;", "[1;33;", "[1;37;"};
  const char* back[] = {"40m", "44m", "42m", "46m", "41m", "45m", "43m", "47m"};
  std::string f, b;
  for (int16_t n = 0; n < 16; ++n) {
    // The two strings join into one sequence: n = 12 gives "\x1b[1;31;" and, from 12 % 8 = 4,
    // "41m". They are reused, so equality also shows that a call replaces what they held.
    kv::ANSICOLOR(door, n, static_cast<int16_t>(n % 8), f, b);
    EXPECT_EQ(f, std::string("\x1b") + fore[n]) << n;
    EXPECT_EQ(b, back[n % 8]) << n;
  }
  // Numbers off the table are not wrapped: 28 % 16 would be bright red, yet the result is 15 for
  // the text and 0 for the background.
  for (int16_t n : {-1, 16, 28, 255}) {
    kv::ANSICOLOR(door, n, n, f, b);
    EXPECT_EQ(f, "\x1b[1;37;") << n;
    EXPECT_EQ(b, "40m") << n;
  }
  // 4 on 1 is valid and would give 0;31 and 44m, so getting the defaults shows that the mode wins
  // over the numbers.
  door.cs.AnsiMode = 0;
  kv::ANSICOLOR(door, 4, 1, f, b);
  EXPECT_EQ(f, "\x1b[1;37;");
  EXPECT_EQ(b, "40m");
}

}  // namespace
