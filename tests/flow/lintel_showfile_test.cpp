// SHOWFILE: pages of 21 lines, ANSI screens in one piece, the NUL after each
// line or screen, and the roads out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "flow/lintel.h"
#include "flow/lintel_fixtures.h"
#include "pc/comport.h"
#include "pc/files.h"
#include "screen/display.h"
#include "support/fakes.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;
using kvtest::runToEnd;
using lintest::contains;

// Built by count, since a string made from the literal "\0" would stop at the NUL and be empty.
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

// The form in which SHOWFILE sends one line of a line file: the text, the NUL, then the line end.
// The NUL stands before the CR LF, not after it.
std::string sentLine(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "line %02d", i);
  return buf + kNul + "\r\n";
}

// PRESSENTER also says "Continue", so the "or <" is needed to count MOREPROMPT alone.
const std::string kMore = "Continue or <";
const std::string kClear = "\x1b[2J";

TEST(ShowFilePages, FortyFiveLinesComeInPagesOf21_21_3) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("LIST.TXT", numberedLines(45));
  rig.callerTypes(1000, "\r");
  rig.callerTypes(2000, "\r");
  // A named variable is needed because SHOWFILE writes the trimmed name back into its argument.
  std::string name = "LIST.TXT";
  kv::SHOWFILE(d, name, 0, 1);

  // Text is looked up in the stripped copy and clear sequences in the raw bytes. Positions from
  // one must not be compared with positions from the other.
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

// The prompt follows the 21st line without regard to whether another line comes, so a file of
// exactly 21 lines leaves the caller with a cleared screen. Code that shows something after it
// starts on that empty screen.
TEST(ShowFilePages, ExactlyOnePageStillPromptsAndClears) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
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
  // The small letter is enough to stop, although the prompt shows a capital.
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
  // Three lines do not fill a page, so the one prompt here comes from the third argument,
  // pauseAfter, and it is PRESSENTER's.
  kv::SHOWFILE(d, name, 1, 1);
  const std::string s = lintest::stripAnsi(lintest::sent(rig));
  EXPECT_GT(s.find("Press <ENTER> to Continue "), s.find(sentLine(3)));
  EXPECT_FALSE(contains(s, kMore));
}

TEST(ShowFileAnsi, AScreenWithSaveCursorInItsFirstLinesGoesInOnePiece) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("MAINMENU.ANS", "\x1b[2J\r\n\x1b[s\x1b[5;5fHello\r\n\x1b[6;5fWorld\r\n");
  std::string name = "MAINMENU.ANS";
  kv::SHOWFILE(d, name, 0, 3);
  EXPECT_TRUE(lintest::sent(rig).ends_with("\x1b[2J\x1b[s\x1b[5;5fHello\x1b[6;5fWorld" + kNul));
  // The tracked row is 3 for the three lines of the file, although the last text was drawn on row
  // 6.
  EXPECT_EQ(d.cs.CursorRow, 3) << "its number of lines";
  EXPECT_EQ(rig.row(5).substr(4, 5), "Hello");
  EXPECT_EQ(rig.row(6).substr(4, 5), "World");
}

TEST(ShowFileAnsi, SaveCursorOnlyFromLineFourIsALineFile) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("X.TXT", "one\r\ntwo\r\nthree\r\n\x1b[sfour\r\n");
  std::string name = "X.TXT";
  kv::SHOWFILE(d, name, 0, 3);
  EXPECT_TRUE(lintest::sent(rig).ends_with("one" + kNul + "\r\ntwo" + kNul + "\r\nthree" + kNul +
                                           "\r\n\x1b[sfour" + kNul + "\r\n"));
  EXPECT_EQ(d.cs.CursorRow, 5);
  EXPECT_EQ(d.cs.CursorCol, 1);
}

TEST(ShowFileLines, EachLineGoesOutWithANulWhateverTheTerminal) {
  // -1 stands for a caller with ANSI and 0 for one without; the lines must be the same for both.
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

// In mode 2 the braces are consumed and switch the colour of the text between them, while the mode
// 3 test above sends them as they are.
TEST(ShowFileLines, ModeTwoInterpretsColourCodes) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("X.TXT", "{Hi{ there\r\n");
  std::string name = "X.TXT";
  kv::SHOWFILE(d, name, 0, 2);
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
  EXPECT_EQ(name, "MAINMENU.ANS");
  EXPECT_TRUE(contains(lintest::sent(rig), "hello" + kNul));
}

TEST(ShowFileName, AMissingFileSaysSoAndPauses) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  const int64_t start = rig.clock.monotonicMs();
  std::string name = "NOSUCH.TXT";
  kv::SHOWFILE(d, name, 1, 1);
  // The message resets the colour and rings the bell.
  EXPECT_TRUE(contains(lintest::sent(rig), "File not found!\x1b[0m\x07"));
  EXPECT_FALSE(contains(lintest::sent(rig), "Press")) << "pauseAfter is not honoured";
  EXPECT_FALSE(contains(lintest::sent(rig), kClear));
  // The wait is measured on the rig's clock, with no key queued to end it.
  EXPECT_GE(lintest::elapsedMs(rig, start), 1900);
}

// Without ANSI nothing is sent to place the cursor, so the output can be compared with an empty
// string: not even a NUL goes out, and the row does not move.
TEST(ShowFileName, AnEmptyFileShowsNothing) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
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
  rig.platform.hangupRequested = [&] { return ++checks > 5; };
  rig.write("LIST.TXT", numberedLines(45));
  std::string name = "LIST.TXT";
  EXPECT_EQ(runToEnd([&] { kv::SHOWFILE(d, name, 0, 1); }), 0);
  const std::string s = lintest::stripAnsi(lintest::sent(rig));
  EXPECT_TRUE(contains(s, sentLine(5)));
  EXPECT_FALSE(contains(s, sentLine(6)));
  EXPECT_FALSE(contains(s, kMore));
}

// ---- ANSI screens read a piece at a time

// The kind test scans the first three lines as the whole-file reader would
// split them, wherever the pieces of the file fall.
TEST(ShowFileKind, SaveCursorInTheFirstThreeLinesWhateverTheLineEnds) {
  const size_t piece = pc::TextStream::kPieceBytes;
  struct Case {
    const char* what;
    std::string bytes;
    bool screen;
  };
  // The last two cases hold "[s" without an escape character and still count as screens, so these
  // two characters are what decides. In the split case they meet only once the line end is
  // removed, so the test must run on separate lines. With piece - 1 letters in front, "[" is the
  // last byte of the first piece and "s" the first byte of the second.
  const Case cases[] = {
      {"line 3, lone CRs", "a\rb\r\x1b[s\r", true},
      {"line 3 after LF CR (an empty line 2)", "a\n\r\x1b[sx", true},
      {"line 4, CR LF", "a\r\nb\r\nc\r\n\x1b[s\r\n", false},
      {"split by a line end", "a[\r\nsb\r\n", false},
      {"after Ctrl-Z", "a\x1a\x1b[s\r\n", false},
      {"end of a first line longer than a piece", std::string(piece + 10, 'x') + "[s\r\n", true},
      {"across two pieces", std::string(piece - 1, 'x') + "[s\r\n", true},
  };
  for (const auto& c : cases) {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    d.cs.AnsiDetected = 0;
    rig.write("X.ANS", c.bytes);
    std::string name = "X.ANS";
    kv::SHOWFILE(d, name, 0, 3);
    const std::string& got = lintest::sent(rig);
    // The two kinds are told apart by how the output ends: a screen ends with the bare NUL, a line
    // file with NUL and CR LF.
    EXPECT_EQ(got.ends_with(kNul), c.screen) << c.what;
    EXPECT_EQ(got.ends_with(kNul + "\r\n"), !c.screen) << c.what;
  }
}

// A screen of several pieces, with an escape sequence, a CR LF and a lone
// CR at the pieces' edges.
std::string screenAcrossPieces() {
  const size_t piece = pc::TextStream::kPieceBytes;
  std::string s = "\x1b[2J\x1b[s\r\n";
  int i = 0;
  // Grows the string to exactly `until` bytes, so that the next append lands on a chosen byte. A
  // row is shorter than 40 bytes, so the loop cannot pass `until` and the unsigned subtraction in
  // the padding cannot wrap.
  auto art = [&](size_t until) {
    while (s.size() + 40 < until) {
      ++i;
      // Every fifth row ends in a lone LF and the others in CR LF, so both kinds occur inside the
      // pieces too.
      s += "\x1b[" + std::to_string(i % 23 + 1) + ";" + std::to_string(i % 50 + 1) + "H\x1b[1;3" +
           std::to_string(i % 8) + "m\xdb\xdb row " + std::to_string(i) + (i % 5 ? "\r\n" : "\n");
    }
    s.append(until - s.size(), i % 2 ? '\xb1' : ' ');
  };
  art(piece - 3);
  s += "\x1b[31m";  // ESC [ 3 | 1 m
  art(2 * piece - 1);
  s += "\r\n";  // CR | LF
  art(3 * piece - 1);
  s += "\r";  // a lone CR ends the third piece
  // More bytes must follow the lone CR: the reader can tell it from half of a CR LF only by the
  // next piece.
  art(3 * piece + 5000);
  return s;
}

std::string withoutLineEnds(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Counts with the door's own text reader, so a lone CR or LF ends a line here by the same rules.
// An empty string has no lines.
int64_t linesOf(const std::string& s) {
  pc::TextReader r(s);
  int64_t n = 0;
  for (; !r.eof(); r.readLine()) ++n;
  return n;
}

TEST(ShowFileAnsi, AScreenOfManyPiecesReachesBothScreensAsOneWould) {
  const std::string file = screenAcrossPieces();
  const std::string joined = withoutLineEnds(file);
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("MAINMENU.ANS", file);
  std::string name = "MAINMENU.ANS";
  kv::SHOWFILE(d, name, 0, 3);
  EXPECT_TRUE(lintest::sent(rig).ends_with(joined + kNul));
  EXPECT_EQ(d.cs.CursorRow, linesOf(file));

  // The local picture the whole joined screen written in one go draws.
  Rig whole;
  kv::Door& w = lintest::remote(whole);
  kv::SHOWTEXT(w, "", {.row = 1, .col = 1});
  // The reference picture bypasses SHOWFILE: the joined bytes go straight to the local console in
  // one write.
  whole.console.write(joined + "\r\n");
  for (int r = 1; r <= pc::Screen::Rows; ++r)
    for (int c = 1; c <= pc::Screen::Cols; ++c)
      ASSERT_EQ(rig.screen.cell(r, c), whole.screen.cell(r, c)) << r << "," << c;
  // The cursor is compared as well, since equal cells could still leave later output starting in
  // different places.
  EXPECT_EQ(rig.screen.cursorRow(), whole.screen.cursorRow());
  EXPECT_EQ(rig.screen.cursorCol(), whole.screen.cursorCol());
}

// The caller's bytes leave a bounded piece at a time while the file is read:
// a file emptied once the first piece is on the line is not sent whole.
TEST(ShowFileAnsi, TheFirstBytesLeaveBeforeTheFileIsReadToItsEnd) {
  const std::string file = screenAcrossPieces();
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("MAINMENU.ANS", file);
  std::vector<size_t> chunks;
  rig.line.onSend = [&](pc::FakeComPort&, std::string_view c) {
    // Only the first send empties the file, as `chunks` is filled just after this check. Whatever
    // SHOWFILE had not read by then is gone.
    if (chunks.empty()) rig.write("MAINMENU.ANS", "");
    chunks.push_back(c.size());
  };
  std::string name = "MAINMENU.ANS";
  kv::SHOWFILE(d, name, 0, 3);
  const std::string& got = lintest::sent(rig);
  EXPECT_TRUE(got.ends_with(kNul));
  // Output shorter than the file proves that reading and sending alternate. The closing NUL is
  // still sent when the file ends early.
  EXPECT_LT(got.size(), withoutLineEnds(file).size());
  EXPECT_TRUE(withoutLineEnds(file).starts_with(got.substr(got.find("\x1b[2J"), 1000)));
  for (size_t c : chunks) EXPECT_LE(c, pc::kComSendFlushBytes);
}

// Between pieces the door looks for a hang-up as it does between lines.
TEST(ShowFileHangUp, EndsTheVisitBetweenPiecesOfAScreen) {
  const std::string file = screenAcrossPieces();
  // The hang-up comes in two ways: through the rig's flag, or through the line itself dropping at
  // the current time.
  for (const bool signal : {true, false}) {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    rig.write("MAINMENU.ANS", file);
    rig.line.onSend = [&](pc::FakeComPort& l, std::string_view) {
      if (signal)
        rig.hangup = true;
      else
        l.hangUpAt(rig.clock.monotonicMs());
    };
    std::string name = "MAINMENU.ANS";
    EXPECT_EQ(runToEnd([&] { kv::SHOWFILE(d, name, 0, 3); }), 0) << signal;
    const std::string& got = rig.line.sent;
    // The first send triggers the hang-up, so at most one more full buffer may follow it, and the
    // NUL that closes a screen must not appear.
    EXPECT_LE(got.size(), 2 * pc::kComSendFlushBytes) << signal;
    EXPECT_FALSE(contains(got, kNul)) << signal;
  }
}

// No size ends the visit: 40,000 lines (past the 16-bit row count) and
// 17 MiB (past what a text file may be held whole) are shown. The row the
// door tracks stays at the largest it can hold, and the prompts after it
// stand on the screen's last text row.
TEST(ShowFileAnsi, AScreenPastThe16BitLineCountAnd16MiBIsShownWhole) {
  std::string file = "\x1b[2J\x1b[s\r\n";
  // Each line is 7 + 430 + 4 + 2 = 443 bytes. Passing 17 MiB takes 40,239 of them, 40,240 lines
  // with the first, so one file exceeds both limits.
  const std::string line = "\x1b[1;36m" + std::string(430, '\xb2') + "\x1b[0m\r\n";
  while (file.size() <= (17u << 20)) file += line;
  const int64_t lines = linesOf(file);
  ASSERT_GT(lines, 32767);
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("MAINMENU.ANS", file);
  // A single key is queued, for PRESSENTER below: a screen is not paged, even in mode 1.
  rig.callerTypes(1000, "\r");
  std::string name = "MAINMENU.ANS";
  kv::SHOWFILE(d, name, 0, 1);
  EXPECT_EQ(d.cs.CursorRow, 32767);
  kv::PRESSENTER(d);
  kv::SHOWTEXT(d, "after");

  const std::string& got = lintest::sent(rig);
  const std::string joined = withoutLineEnds(file) + kNul;
  // A short prefix finds where the screen starts behind the setup's output; the full comparison
  // then runs from there.
  const size_t at = got.find(joined.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // Comparing to a bool keeps a failure from printing megabytes of screen data.
  EXPECT_TRUE(got.compare(at, joined.size(), joined) == 0) << "the screen arrives whole";
  const std::string tail = got.substr(at + joined.size());
  EXPECT_TRUE(contains(tail, "\x1b[23;")) << "the prompt on row 23";
  EXPECT_TRUE(contains(lintest::stripAnsi(tail), "Press <ENTER> to Continue "));
  EXPECT_TRUE(tail.ends_with("\x1b[23;1f\x1b[1;37;40mafter\x1b[0m")) << "on the last text row";
  // The prompt brings the tracked row back from 32767 to a real one, so text shown without a
  // position lands on row 23.
  EXPECT_EQ(d.cs.CursorRow, 23);
}

}  // namespace
