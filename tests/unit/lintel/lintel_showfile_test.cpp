// SHOWFILE: pages of 21 lines, ANSI screens in one piece, the NUL after each
// line or screen, and the roads out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lintel/lintel.h"
#include "support/rig.h"
#include "unit/lintel/lintel_fixtures.h"

namespace {

using kvtest::Rig;
using kvtest::runToEnd;
using lintest::contains;

// Built by count because a "\0" literal would convert to an empty string: the conversion stops at
// the first NUL.
const std::string kNul(1, '\0');

std::string numberedLines(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "line %02d\r\n", i);
    s += buf;
  }
  return s;
}

// The form a line has on the wire: its text, a NUL, then CR LF. The file itself holds no NUL.
std::string sentLine(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "line %02d", i);
  return buf + kNul + "\r\n";
}

const std::string kMore = "Continue or <";
const std::string kClear = "\x1b[2J";

TEST(ShowFilePages, FortyFiveLinesComeInPagesOf21_21_3) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("LIST.TXT", numberedLines(45));
  // One key for each prompt: 45 lines make pages of 21, 21 and 3, and the short last page brings
  // no prompt.
  rig.callerTypes(1000, "\r");
  rig.callerTypes(2000, "\r");
  std::string name = "LIST.TXT";
  kv::SHOWFILE(d, name, 0, 1);

  // Order of lines and prompts is checked in the stripped text, clears in the raw bytes. Offsets
  // from one string mean nothing in the other.
  const std::string s = lintest::stripAnsi(lintest::sent(rig));
  const std::string& raw = lintest::sent(rig);
  EXPECT_EQ(lintest::occurrences(s, kMore), 2);
  const auto more1 = s.find(kMore);
  const auto more2 = s.find(kMore, more1 + 1);
  EXPECT_LT(s.find(sentLine(21)), more1);
  EXPECT_GT(s.find(sentLine(22)), more1);
  EXPECT_LT(s.find(sentLine(42)), more2);
  EXPECT_GT(s.find(sentLine(43)), more2);
  EXPECT_TRUE(s.ends_with(sentLine(43) + sentLine(44) + sentLine(45))) << "no prompt at the end";
  // The screen is cleared before each new page.
  EXPECT_EQ(lintest::occurrences(raw, kClear), 3);
  EXPECT_LT(raw.rfind(kClear), raw.find(sentLine(43)));
  EXPECT_GT(raw.rfind(kClear), raw.find(sentLine(42)));
}

TEST(ShowFilePages, ExactlyOnePageStillPromptsAndClears) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // The prompt comes as soon as the 21st line is out, even though no line follows it. Any ordinary
  // key, here x, goes on, and the clear is then the last thing sent.
  rig.write("LIST.TXT", numberedLines(21));
  rig.callerTypes(1000, "x");
  std::string name = "LIST.TXT";
  kv::SHOWFILE(d, name, 0, 1);
  EXPECT_EQ(lintest::occurrences(lintest::stripAnsi(lintest::sent(rig)), kMore), 1);
  EXPECT_TRUE(lintest::sent(rig).ends_with(kClear));
}

TEST(ShowFilePages, EAtThePromptStopsTheDisplay) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("LIST.TXT", numberedLines(45));
  // A small e is enough, and the second page does not begin.
  rig.callerTypes(1000, "e");
  std::string name = "LIST.TXT";
  kv::SHOWFILE(d, name, 0, 1);
  const std::string s = lintest::stripAnsi(lintest::sent(rig));
  EXPECT_TRUE(contains(s, sentLine(21)));
  EXPECT_FALSE(contains(s, sentLine(22)));
}

TEST(ShowFilePages, PauseAfterOneEndsWithPressEnter) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("LIST.TXT", numberedLines(3));
  rig.callerTypes(1000, "\r");
  std::string name = "LIST.TXT";
  // The third argument asks for the closing pause. Three lines do not fill a page, so that is the
  // only prompt.
  kv::SHOWFILE(d, name, 1, 1);
  const std::string s = lintest::stripAnsi(lintest::sent(rig));
  EXPECT_GT(s.find("Press <ENTER> to Continue "), s.find(sentLine(3)));
  EXPECT_FALSE(contains(s, kMore));
}

TEST(ShowFileAnsi, AScreenWithSaveCursorInItsFirstLinesGoesInOnePiece) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // The save-cursor code stands in the second line, early enough to mark the file as a screen. Its
  // line ends are then left out, as the codes place the text, and a single NUL closes the whole.
  rig.write("MAINMENU.ANS", "\x1b[2J\r\n\x1b[s\x1b[5;5fHello\r\n\x1b[6;5fWorld\r\n");
  std::string name = "MAINMENU.ANS";
  kv::SHOWFILE(d, name, 0, 3);
  EXPECT_TRUE(lintest::sent(rig).ends_with("\x1b[2J\x1b[s\x1b[5;5fHello\x1b[6;5fWorld" + kNul));
  // The row follows the three lines of the file, not the place of the text, which ends on row 6.
  EXPECT_EQ(d.cs.CursorRow, 3) << "its number of lines";
  // The text starts in column 5, which is index 4 in the row string.
  EXPECT_EQ(rig.row(5).substr(4, 5), "Hello");
  EXPECT_EQ(rig.row(6).substr(4, 5), "World");
}

TEST(ShowFileAnsi, SaveCursorOnlyFromLineFourIsALineFile) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // The code comes one line too late here, so each line keeps its own NUL and CR LF. Four lines
  // from row 1 leave the cursor on row 5, column 1.
  rig.write("X.TXT", "one\r\ntwo\r\nthree\r\n\x1b[sfour\r\n");
  std::string name = "X.TXT";
  kv::SHOWFILE(d, name, 0, 3);
  EXPECT_TRUE(lintest::sent(rig).ends_with("one" + kNul + "\r\ntwo" + kNul + "\r\nthree" + kNul +
                                           "\r\n\x1b[sfour" + kNul + "\r\n"));
  EXPECT_EQ(d.cs.CursorRow, 5);
  EXPECT_EQ(d.cs.CursorCol, 1);
}

TEST(ShowFileLines, EachLineGoesOutWithANulWhateverTheTerminal) {
  // -1 is a terminal with ANSI and 0 a plain one. With ANSI, other codes may come before the
  // lines, so just the end is compared; the plain one must receive the lines and nothing else.
  for (int16_t ansi : {-1, 0}) {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    d.cs.AnsiDetected = ansi;
    rig.write("X.TXT", "abc\r\n{def{\r\n");
    std::string name = "X.TXT";
    kv::SHOWFILE(d, name, 0, 3);
    const std::string lines = "abc" + kNul + "\r\n{def{" + kNul + "\r\n";
    if (ansi == 0)
      EXPECT_EQ(lintest::sent(rig), lines) << "nothing positions a plain terminal";
    else
      EXPECT_TRUE(lintest::sent(rig).ends_with(lines));
    EXPECT_EQ(rig.row(2).substr(0, 5), "{def{") << "written unchanged locally";
  }
}

TEST(ShowFileLines, ModeTwoInterpretsColourCodes) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("X.TXT", "{Hi{ there\r\n");
  std::string name = "X.TXT";
  kv::SHOWFILE(d, name, 0, 2);
  // The first brace turns on bright yellow on black and the second ends it; neither is shown. In
  // mode 3, as the test above has it, braces go out as they are.
  EXPECT_TRUE(contains(lintest::sent(rig), "\x1b[1;33;40mHi"));
  EXPECT_FALSE(contains(lintest::sent(rig), "{Hi{"));
  EXPECT_EQ(rig.row(1).substr(0, 8), "Hi there");
}

TEST(ShowFileName, BlanksAroundTheNameAreTrimmedInTheCallersVariable) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("MAINMENU.ANS", "hello\r\n");
  std::string name = "  MAINMENU.ANS  ";
  kv::SHOWFILE(d, name, 0, 3);
  // The name is passed by reference, so the trimmed form comes back to the caller.
  EXPECT_EQ(name, "MAINMENU.ANS");
  EXPECT_TRUE(contains(lintest::sent(rig), "hello" + kNul));
}

TEST(ShowFileName, AMissingFileSaysSoAndPauses) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // Taken after the set-up, so that only the time spent in SHOWFILE counts towards the pause of
  // about two seconds.
  const int64_t start = rig.clock.monotonicMs();
  std::string name = "NOSUCH.TXT";
  kv::SHOWFILE(d, name, 1, 1);
  EXPECT_TRUE(contains(lintest::sent(rig), "File not found!\x1b[0m\x07"));
  EXPECT_FALSE(contains(lintest::sent(rig), "Press")) << "pauseAfter is not honoured";
  EXPECT_FALSE(contains(lintest::sent(rig), kClear));
  EXPECT_GE(lintest::elapsedMs(rig, start), 1900);
}

TEST(ShowFileName, AnEmptyFileShowsNothing) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // A plain terminal gets no positioning codes, so an empty file must send nothing at all.
  d.cs.AnsiDetected = 0;
  rig.write("EMPTY.TXT", "");
  std::string name = "EMPTY.TXT";
  kv::SHOWFILE(d, name, 0, 3);
  EXPECT_EQ(lintest::sent(rig), "");
  EXPECT_EQ(d.cs.CursorRow, 1);
}

// A caller who hangs up in the middle of a long file ends the visit there,
// not at the next prompt: here the hang-up is seen at the sixth check.
TEST(ShowFileHangUp, EndsTheVisitBetweenLines) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  int checks = 0;
  // The condition turns true at the sixth check and stays so. Five lines are out by then, which
  // means one check before each line; an additional check elsewhere in the loop would shift these
  // numbers.
  rig.platform.hangupRequested = [&] { return ++checks > 5; };
  rig.write("LIST.TXT", numberedLines(45));
  std::string name = "LIST.TXT";
  EXPECT_EQ(runToEnd([&] { kv::SHOWFILE(d, name, 0, 1); }), 0);
  const std::string s = lintest::stripAnsi(lintest::sent(rig));
  EXPECT_TRUE(contains(s, sentLine(5)));
  EXPECT_FALSE(contains(s, sentLine(6)));
  EXPECT_FALSE(contains(s, kMore));
}

}  // namespace
