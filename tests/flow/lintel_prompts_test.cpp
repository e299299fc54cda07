// PRESSENTER and MOREPROMPT on row 23, in both looks.
#include <gtest/gtest.h>

#include <string>

#include "flow/lintel.h"
#include "flow/lintel_fixtures.h"
#include "pc/terminal.h"
#include "screen/display.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;
using lintest::contains;

// The prompt is 27 characters wide, so (80 - 27) / 2 = 26 gives its column, and it fills columns
// 26 to 52 of row 23.
TEST(PressEnter, WithAnsiCentresThePromptOnRow23AndWipesItAfterTheKey) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  kv::SHOWTEXT(d, "above", {.row = 10, .col = 1});
  lintest::sent(rig);
  // What the setup put on the line is dropped here. Otherwise it would count towards the two erase
  // sequences, and a line end in it would fail the check that nothing scrolled.
  rig.line.sent.clear();
  rig.callerTypes(1000, "x");
  kv::PRESSENTER(d);
  const std::string& s = lintest::sent(rig);
  EXPECT_EQ(d.cs.InputLine, "x");
  EXPECT_TRUE(contains(s, "\x1b[23;26f")) << "27 visible characters start at column 26";
  EXPECT_TRUE(contains(lintest::stripAnsi(s), " Press <ENTER> to Continue "));
  EXPECT_EQ(lintest::occurrences(s, "\x1b[0K"), 2) << "row 23 cleared before and after";
  EXPECT_FALSE(contains(s, "\r\n")) << "nothing scrolled, no line end after the key";
  EXPECT_EQ(d.cs.SkipNewLine, 0);
  EXPECT_EQ(d.cs.CursorRow, 23);
  EXPECT_EQ(d.cs.CursorCol, 1);
  EXPECT_EQ(rig.row(23), std::string(80, ' '));
  // Text on another row must survive: the wipe clears row 23 and not the screen.
  EXPECT_EQ(rig.row(10).substr(0, 5), "above");
}

// A chat clears both screens: when it ends the prompt stands on row 23
// again, and the key after it answers the prompt.
TEST(PressEnter, AfterAChatThePromptIsShownAgain) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // F10 opens the chat while the prompt waits, "hi" belongs to the chat, and Esc closes it. Only
  // the "x" typed later may reach InputLine.
  rig.sysopPresses(1000, pc::key::F10);
  rig.callerTypes(2000, "hi\r");
  rig.sysopPresses(3000, pc::key::Esc);
  rig.callerTypes(5000, "x");
  kv::PRESSENTER(d);
  EXPECT_EQ(d.cs.InputLine, "x");
  const std::string s = lintest::stripAnsi(lintest::sent(rig));
  const size_t ended = s.find("Sysop CHAT ended at");
  ASSERT_NE(ended, std::string::npos);
  // The search starts at the end of the chat, because the prompt shown before it would satisfy a
  // search from the beginning.
  EXPECT_NE(s.find(" Press <ENTER> to Continue ", ended), std::string::npos) << s;
  EXPECT_TRUE(
      contains(lintest::sent(rig).substr(lintest::sent(rig).find("CHAT ended")), "\x1b[23;26f"));
}

TEST(PressEnter, OnRow23BothScreensScrollFirst) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  kv::SHOWTEXT(d, "bottom", {.row = 23, .col = 1});
  lintest::sent(rig);
  rig.line.sent.clear();
  rig.callerTypes(1000, "\r");
  kv::PRESSENTER(d);
  EXPECT_TRUE(lintest::sent(rig).starts_with("\r\n"));
  // The text was written on row 23 and is found on row 22, so the local screen moved up by exactly
  // one row and the prompt did not overwrite it.
  EXPECT_EQ(rig.row(22).substr(0, 6), "bottom");
  EXPECT_EQ(d.cs.InputLine, "");
}

TEST(PressEnter, WithoutAnsiSendsAPlainLineAndLeavesIt) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // The plain look is chosen by this field alone; the row is set by hand, away from row 23.
  d.cs.AnsiDetected = 0;
  d.cs.CursorRow = 5;
  rig.callerTypes(1000, "x");
  kv::PRESSENTER(d);
  // The line end on row 23 goes to the caller twice (the screen scrolls).
  EXPECT_TRUE(
      lintest::sent(rig).ends_with(std::string(27, ' ') + "Press <ENTER> to Continue\r\n\r\nx"))
      << testing::PrintToString(lintest::sent(rig));
  // One erase in the whole output, against two in the ANSI look.
  EXPECT_EQ(lintest::occurrences(lintest::sent(rig), "\x1b[0K"), 1) << "not wiped after the key";
  EXPECT_EQ(d.cs.InputLine, "x");
}

// The key is kept as typed, with its case, and Enter gives an empty string. "q" shows that
// MOREPROMPT passes on keys it does not offer, so its caller must test for E itself.
struct MoreCase {
  const char* typed;
  const char* inputLine;
};

class MorePrompt : public ::testing::TestWithParam<MoreCase> {};

TEST_P(MorePrompt, LeavesTheKeyInInputLine) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.callerTypes(1000, GetParam().typed);
  kv::MOREPROMPT(d);
  EXPECT_EQ(d.cs.InputLine, GetParam().inputLine);
  // (80 - 42) / 2 = 19, the same centring as for PRESSENTER.
  EXPECT_TRUE(contains(lintest::sent(rig), "\x1b[23;19f"))
      << "42 visible characters from column 19";
  EXPECT_TRUE(contains(lintest::stripAnsi(lintest::sent(rig)),
                       " Press <ENTER> to Continue or <E> to Exit "));
}

INSTANTIATE_TEST_SUITE_P(Keys, MorePrompt,
                         ::testing::Values(MoreCase{"e", "e"}, MoreCase{"E", "E"},
                                           MoreCase{"\r", ""}, MoreCase{"q", "q"}));

// The words alone are 40 characters, so 20 blanks centre them in 80 columns.
TEST(MorePromptPlain, HasTwentyBlanksBeforeTheWords) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.AnsiDetected = 0;
  rig.callerTypes(1000, "\r");
  kv::MOREPROMPT(d);
  EXPECT_TRUE(lintest::sent(rig).ends_with(std::string(20, ' ') +
                                           "Press <ENTER> to Continue or <E> to Exit\r\n\r\n"))
      << testing::PrintToString(lintest::sent(rig));
}

}  // namespace
