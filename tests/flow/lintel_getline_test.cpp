// The input loop: editing, line ends, limits, the sysop keys, chat, shell and
// the display switch, with a scripted caller and sysop on the virtual clock.
#include <gtest/gtest.h>

#include <string>

#include "flow/lintel.h"
#include "flow/lintel_fixtures.h"
#include "pc/terminal.h"
#include "screen/display.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;
using kvtest::runToEnd;
using lintest::contains;
namespace key = pc::key;

// The length is passed in because the key strings below begin with a NUL byte: a std::string made
// from the bare literal would stop there and come out empty.
std::string bytes(const char* s, size_t n) { return std::string(s, n); }

// ---- editing and line ends ----

TEST(GetLineEditing, MaxlenOneReturnsTheFirstCharacterFromEitherSide) {
  // No Enter is scripted for either side, so with maxlen 1 the call has to return by itself once
  // the first character is in.
  for (bool fromCaller : {true, false}) {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    if (fromCaller)
      rig.callerTypes(1000, "x");
    else
      rig.sysopPresses(1000, "x");
    kv::GETLINE(d, {.maxlen = 1});
    EXPECT_EQ(d.cs.InputLine, "x");
    // Only the tail is compared, so colour sequences sent ahead of the echo do not matter; the
    // attribute reset has to come before the line end.
    EXPECT_TRUE(lintest::sent(rig).ends_with("x\x1b[0m\r\n")) << "echo, then one line end";
  }
}

// Nothing is echoed here, so the whole stream can be compared: not even an attribute reset may go
// out before the line end.
TEST(GetLineEditing, EnterOnAnEmptyLineSendsOnlyTheLineEnd) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.callerTypes(1000, "\r");
  kv::GETLINE(d, {.maxlen = 1});
  EXPECT_EQ(d.cs.InputLine, "");
  EXPECT_EQ(lintest::sent(rig), "\r\n");
}

// The flag works once. An Enter whose line end is left out uses it up, 1 to 0; a call that ends on
// its limit had no line end to leave out, so the flag stays 1 for the next one. Each half has its
// own rig, so the stream starts empty.
TEST(GetLineEditing, SkipNewLineLeavesOutOneLineEndButNotOnATimeLimit) {
  {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    d.cs.SkipNewLine = 1;
    rig.callerTypes(1000, "\r");
    kv::GETLINE(d, {.maxlen = 1});
    EXPECT_EQ(lintest::sent(rig), "");
    EXPECT_EQ(d.cs.SkipNewLine, 0);
  }
  {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    d.cs.SkipNewLine = 1;
    // Nobody types anything, so only the 5-second limit can end this call; \"-1\" in InputLine is
    // how the caller of GETLINE learns of it.
    kv::GETLINE(d, {.maxlen = 1, .timelimit = 5});
    EXPECT_EQ(d.cs.InputLine, "-1");
    EXPECT_EQ(d.cs.SkipNewLine, 1);
    EXPECT_EQ(lintest::sent(rig), "");
  }
}

TEST(GetLineEditing, BackspaceRemovesTheLastCharacterOnBothSides) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.callerTypes(1000, "ab\b\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.InputLine, "a");
  // Erasing takes three bytes: step back, overwrite with a blank, step back again. One group is
  // expected for the one character taken away.
  EXPECT_EQ(lintest::occurrences(lintest::sent(rig), "\b \b"), 1);
  EXPECT_EQ(rig.row(1).substr(0, 2), "a ");
}

// The tracked cursor goes back with the local screen's; with the display
// off it stays where it was. A time limit ends the call without a line end,
// so the cursor can be looked at.
TEST(GetLineEditing, BackspaceMovesTheTrackedCursorOnlyWithTheDisplayOn) {
  for (int16_t display : {-1, 0}) {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    d.cs.DisplayOn = display;
    rig.callerTypes(1000, "ab\b");
    kv::GETLINE(d, {.timelimit = 3});
    EXPECT_EQ(lintest::occurrences(lintest::sent(rig), "\b \b"), 1);
    // Two characters take the column from 1 to 3. With the display on (-1) the backspace brings it
    // to 2; with it off (0) the caller's side is erased just the same, but the column stays 3.
    EXPECT_EQ(d.cs.CursorCol, display == -1 ? 2 : 3) << display;
  }
}

TEST(GetLineEditing, BackspaceOnAnEmptyLineDoesNothing) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.callerTypes(1000, "\b\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.InputLine, "");
  EXPECT_EQ(lintest::sent(rig), "\r\n");
}

TEST(GetLineEditing, HighBytesAndControlCharactersAreIgnored) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // The literal is in two pieces because a hex escape takes in every hex digit that follows:
  // written in one piece, the a would become part of the last escape instead of a character of its
  // own.
  rig.callerTypes(1000,
                  "\xe9\x01\x1b\x7f\x9b"
                  "a\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.InputLine, "a") << "DEL is a backspace, with nothing to erase here";
}

// xterm, PuTTY and tmux send DEL for Backspace: it erases, from either side.
TEST(GetLineEditing, DelErasesLikeBackspace) {
  for (bool sysop : {false, true}) {
    SCOPED_TRACE(sysop ? "the sysop" : "the caller");
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    d.cs.ChatActive = 1;
    rig.callerTypes(1000, "typo");
    // The two sides edit one shared line: whoever sends the two DELs, they take the last two
    // characters of the caller's \"typo\" and leave \"ty\".
    if (sysop) {
      rig.sysopPresses(2000, "\x7f");
      rig.sysopPresses(2100, "\x7f");
    } else {
      rig.callerTypes(2000, "\x7f\x7f");
    }
    rig.callerTypes(3000, "\r");
    kv::GETLINE(d, {.fore = 10});
    EXPECT_EQ(d.cs.InputLine, "ty");
    EXPECT_EQ(lintest::occurrences(lintest::sent(rig), "\b \b"), 2);
    EXPECT_EQ(rig.row(1).substr(0, 4), "ty  ");
  }
}

// Both bytes are due at the same moment. Dropping the sysop's must not drop the caller's b that
// arrived with it.
TEST(GetLineEditing, AHighByteFromTheSysopIsIgnoredAndTheCallersCharacterWaits) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.callerTypes(1000, "b");
  rig.sysopPresses(1000, "\xe9");
  rig.callerTypes(2000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.InputLine, "b");
}

// Both keys are due at 1000 ms, so the order within one pass decides: the sysop's b is taken
// first, the caller's a is kept and follows, giving \"ba\".
TEST(GetLineEditing, TheSysopsCharacterGoesFirstAndTheCallersFollows) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.callerTypes(1000, "a");
  rig.sysopPresses(1000, "b");
  rig.callerTypes(2000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.InputLine, "ba");
}

// In a chat the caller pastes while the sysop types: every character of
// both reaches both screens, the caller's in their order.
TEST(GetLineEditing, BothSidesTypingAtOnceLoseNothing) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.ChatActive = 1;
  const std::string pasted = "the caller pastes this line of text while the sysop types";
  const std::string typed = "and the sysop types this one too";
  rig.callerTypes(1000, pasted);
  // One key every 5 ms from the moment the paste arrives, the last of the 32 at 1155 ms, so that
  // the sysop's keys fall in among the caller's 57 pasted characters.
  for (size_t i = 0; i < typed.size(); ++i)
    rig.sysopPresses(1000 + 5 * static_cast<int64_t>(i), typed.substr(i, 1));
  rig.callerTypes(5000, "\r");
  std::string all;
  // The two texts make 89 characters, more than the 79 at which a line with a blank in it wraps
  // and returns, so one call is not enough. An empty line stops the loop, which would otherwise go
  // on for ever if characters were lost.
  while (all.size() < pasted.size() + typed.size()) {
    kv::GETLINE(d, {.fore = 10});
    all += d.cs.InputLine;
    if (d.cs.InputLine.empty()) break;
  }
  std::string callers, sysops;
  size_t c = 0, s = 0;
  // Splits the mixed text again: a character that is the next one due in the pasted text counts as
  // the caller's, otherwise as the sysop's if it is the next one due there. So each side's
  // characters must appear in their own order.
  for (char ch : all) {
    if (c < pasted.size() && ch == pasted[c]) {
      callers += ch, ++c;
    } else if (s < typed.size() && ch == typed[s]) {
      sysops += ch, ++s;
    }
  }
  EXPECT_EQ(callers, pasted);
  EXPECT_EQ(sysops, typed);
  // A character that fits neither text is put in neither string by the loop above, so only the
  // total length would show a doubled or stray one.
  EXPECT_EQ(all.size(), pasted.size() + typed.size()) << all;
  EXPECT_EQ(lintest::occurrences(lintest::stripAnsi(lintest::sent(rig)), "\b"), 0);
}

TEST(GetLineEditing, ASysopKeyThatIsNoCharacterLeavesTheCallersCharacterIn) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.callerTypes(1000, "a");
  rig.sysopPresses(1000, key::Up);
  rig.callerTypes(2000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.InputLine, "a");
  // The arrow types nothing but still does its work, five minutes for one press, in the same call
  // that takes in the caller's a.
  EXPECT_EQ(d.cs.TimeAdjust, -5);
}

TEST(GetLineEditing, PastedTextIsTakenWithoutWaitingBetweenCharacters) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  const int64_t start = rig.clock.monotonicMs();
  rig.callerTypes(1000, "hello world\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.InputLine, "hello world");
  // The text arrives at 1000 ms, which leaves less than 100 ms for its 12 bytes. A sleep of just
  // 10 ms in each of the 11 gaps would already be too long.
  EXPECT_LT(lintest::elapsedMs(rig, start), 1100);
}

// ---- word wrap ----

TEST(GetLineWordWrap, TheSeventyNinthCharacterMovesTheLastWordDown) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // 70 + 1 + 8 makes exactly 79 characters, so the last b sets off the wrap. The call returns
  // there without an Enter, and the zzz typed after it is not part of this line.
  const std::string typed = std::string(70, 'a') + " " + std::string(8, 'b');
  rig.callerTypes(1000, typed + "zzz");
  kv::GETLINE(d, {.fore = 10});
  EXPECT_EQ(d.cs.InputLine, typed) << "the tail stays in the line";
  // The eight b's are blanked out on the first row and drawn again on the second, which leaves the
  // cursor at column 9 there. InputLine still holds the unbroken 79 characters.
  EXPECT_EQ(rig.row(1), std::string(70, 'a') + std::string(10, ' '));
  EXPECT_EQ(rig.row(2).substr(0, 9), std::string(8, 'b') + " ");
  EXPECT_EQ(d.cs.CursorRow, 2);
  EXPECT_EQ(d.cs.CursorCol, 9);
  EXPECT_EQ(lintest::occurrences(lintest::sent(rig), "\r\n"), 1) << "no further line end";
  EXPECT_TRUE(lintest::sent(rig).ends_with(std::string(8, 'b') + "\x1b[0m"));
}

// With no blank there is no word to move down, so the line passes the 79th character and runs on
// to 85, until the Enter.
TEST(GetLineWordWrap, ALineWithoutBlanksJustGoesOn) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.callerTypes(1000, std::string(85, 'x') + "\r");
  kv::GETLINE(d, {.fore = 10});
  EXPECT_EQ(d.cs.InputLine, std::string(85, 'x'));
}

TEST(GetLineWordWrap, ABlankTakenBackIsNoPlaceToWrap) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // The first backspace takes the b, the second the blank, leaving \"aaa\". The 80 x's then carry
  // the line to 83 characters, past the wrap point; if the place of the removed blank were still
  // remembered, a second line end would go out there.
  rig.callerTypes(1000, "aaa b\b\b" + std::string(80, 'x') + "\r");
  kv::GETLINE(d, {.fore = 10});
  EXPECT_EQ(d.cs.InputLine, "aaa" + std::string(80, 'x'));
  EXPECT_EQ(lintest::occurrences(lintest::sent(rig), "\r\n"), 1) << "only the Enter's line end";
}

// ---- per-call time limit ----

struct LimitCase {
  // With 1 any character would end the call, so that case types nothing. With 0 the two typed
  // characters leave the call waiting, which lets the case check that typing does not extend the
  // limit.
  int16_t maxlen;
  const char* typed;  // typed 60 seconds in; does not extend the limit
};

class GetLineTimeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(GetLineTimeLimit, GivesMinusOneJustOver120Seconds) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  const int64_t start = rig.clock.monotonicMs();
  // An empty string in the case means a caller who stays silent; the test looks at its first
  // character, which is then the terminating NUL.
  if (*GetParam().typed) rig.callerTypes(60'000, GetParam().typed);
  kv::GETLINE(d, {.maxlen = GetParam().maxlen, .timelimit = 120});
  // The marker replaces whatever was typed: the \"ab\" of the second case is gone from the line.
  EXPECT_EQ(d.cs.InputLine, "-1");
  EXPECT_GE(lintest::elapsedMs(rig, start), 121'000);
  EXPECT_LT(lintest::elapsedMs(rig, start), 122'000);
}

INSTANTIATE_TEST_SUITE_P(Calls, GetLineTimeLimit,
                         ::testing::Values(LimitCase{1, ""}, LimitCase{0, "ab"}));

TEST(GetLineTimeLimitAcrossMidnight, StillEndsAfter120Seconds) {
  // From 23:59:00 the call runs to 00:01:01. Counted in seconds of the day that is 86340 to 61, so
  // a plain subtraction would go negative and the limit would not be reached.
  Rig rig({1994, 12, 21, 23, 59, 0, 0});
  kv::Door& d = lintest::local(rig);
  const int64_t start = rig.clock.monotonicMs();
  kv::GETLINE(d, {.maxlen = 1, .timelimit = 120});
  EXPECT_EQ(d.cs.InputLine, "-1");
  EXPECT_GE(lintest::elapsedMs(rig, start), 121'000);
  EXPECT_LT(lintest::elapsedMs(rig, start), 122'000);
}

// ---- nothing the caller sends is a sysop key ----

class CallerBytes : public ::testing::TestWithParam<std::string> {};

// Sends one byte string as the caller and then checks each piece of state that a sysop key could
// change. The Enter a second later ends the call when the bytes themselves type nothing.
TEST_P(CallerBytes, NeverActAsASysopKey) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.PrinterOn = 0;
  rig.callerTypes(1000, GetParam());
  rig.callerTypes(2000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.TimeAdjust, 0);
  EXPECT_EQ(d.cs.SecurityLevel, 0);
  EXPECT_EQ(d.cs.ChatActive, 0);
  EXPECT_EQ(d.cs.DisplayOn, -1);
  EXPECT_EQ(d.cs.PrinterOn, 0);
  EXPECT_EQ(d.cs.StatusRedraw, 0);
  EXPECT_EQ(rig.process.shells, 0);
  EXPECT_FALSE(contains(lintest::sent(rig), "CHAT"));
  // A line holding just character 27 is what the sysop's Esc leaves at the end of a chat, so the
  // caller must not be able to produce it.
  EXPECT_NE(d.cs.InputLine, "\x1b");
}

// Special keys are tried in both forms: terminal sequences such as ESC [ A for the Up arrow, and
// two-byte strings led by a NUL. A lone ESC and a doubled one are included.
INSTANTIATE_TEST_SUITE_P(EscapesAndKeyStrings, CallerBytes,
                         ::testing::Values("\x1b", "\x1b\x1b", "\x1b[A", "\x1b[B", "\x1bOP",
                                           "\x1b[21~", "\x1b[24~", "\x1b[H", "\x1b[1~",
                                           bytes("\0D", 2), bytes("\0B", 2), bytes("\0H", 2),
                                           bytes("\0?", 2), bytes("\0=", 2), bytes("\0-", 2),
                                           bytes("\0C", 2)));

// The same byte from the sysop would end the line. From the caller it is dropped and the
// characters after it are kept.
TEST(CallerBytesInChat, TheCallersEscDoesNotEndAChatLine) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.ChatActive = 1;
  rig.callerTypes(1000, "\x1bhi\r");
  kv::GETLINE(d, {.fore = 10});
  EXPECT_EQ(d.cs.InputLine, "hi");
}

// A cursor key at a prompt that takes one key is that one key; in a chat it
// types nothing, and nothing of it reaches the caller's screen.
TEST(CallerKeySequences, UpInAChatEchoesNothing) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.ChatActive = 1;
  rig.callerTypes(1000, "\x1b[A");
  // Terminals send cursor keys in two forms, ESC [ and ESC O, depending on their mode, so both are
  // tried.
  rig.callerTypes(2000, "\x1bOB");
  rig.callerTypes(3000, "hi\r");
  kv::GETLINE(d, {.fore = 10});
  EXPECT_EQ(d.cs.InputLine, "hi");
  EXPECT_EQ(lintest::stripAnsi(lintest::sent(rig)), "hi\r\n");
}

// At the menu's one-key question an arrow, a function key or Delete types
// nothing and answers nothing: no line end, the prompt stays where it is.
TEST(CallerKeySequences, KeysWithoutACharacterAtTheMenuDoNothing) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  for (int i = 0; i < 10; ++i) rig.callerTypes(1000 + 100 * i, "\x1b[A");
  // Delete and F1 arrive together with no gap, so the end of the first sequence has to be found
  // from its bytes and not from a pause.
  rig.callerTypes(3000, "\x1b[3~\x1bOP");
  rig.callerTypes(4000, "q");
  kv::GETLINE(d, {.maxlen = 1, .timelimit = 120});
  EXPECT_EQ(d.cs.InputLine, "q");
  EXPECT_EQ(lintest::stripAnsi(lintest::sent(rig)), "q\r\n");
}

TEST(CallerKeySequences, DownAtAMorePromptAnswersOnePrompt) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.write("LIST.TXT", [] {
    std::string s;
    for (int i = 1; i <= 45; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
  }());
  rig.callerTypes(1000, "\x1b[B");  // one key at the first prompt
  rig.callerTypes(60'000, "e");     // the second prompt waits for this
  std::string name = "LIST.TXT";
  const int64_t start = rig.clock.monotonicMs();
  kv::SHOWFILE(d, name, 0, 1);
  const std::string s = lintest::stripAnsi(lintest::sent(rig));
  EXPECT_EQ(lintest::occurrences(s, "Continue or <"), 2);
  EXPECT_TRUE(contains(s, "line 42"));
  EXPECT_FALSE(contains(s, "line 43")) << "the second prompt was answered by the E";
  // The Down key is three bytes but may answer one prompt only. Were the bytes after the ESC taken
  // as keys of their own, the second prompt would be answered at once, long before the e at 60
  // seconds.
  EXPECT_GE(lintest::elapsedMs(rig, start), 60'000);
}

// ---- sysop keys ----

struct AdjustCase {
  std::string key;
  // Negative means more time for the caller: Up gives -5, which adds five minutes to what is left.
  int timeAdjust;
  int level;
};

class SysopAdjust : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(SysopAdjust, ArrowsChangeTimeAndLevel) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.SecurityLevel = 20;
  rig.sysopPresses(1000, GetParam().key);
  rig.callerTypes(2000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.TimeAdjust, GetParam().timeAdjust);
  EXPECT_EQ(d.cs.SecurityLevel, GetParam().level);
  EXPECT_EQ(d.cs.InputLine, "");
}

INSTANTIATE_TEST_SUITE_P(Keys, SysopAdjust,
                         ::testing::Values(AdjustCase{key::Up, -5, 20},
                                           AdjustCase{key::Down, 5, 20},
                                           AdjustCase{key::Left, 0, 19},
                                           AdjustCase{key::Right, 0, 21}));

// Inside a chat the arrows belong to the chat: time and level stay.
TEST(SysopKeys, ArrowsInAChatMoveNothing) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.SecurityLevel = 100;
  d.cs.ChatActive = 1;
  int64_t at = 1000;
  // The presses come 100 ms apart, from 1100 to 1500 ms. Left is pressed twice and Right once, so
  // changes of level could not cancel out: they would leave 99 and not 100.
  for (const std::string& k : {key::Up, key::Down, key::Left, key::Left, key::Right})
    rig.sysopPresses(at += 100, k);
  rig.sysopPresses(at += 100, "\r");
  kv::GETLINE(d, {.fore = 10});
  EXPECT_EQ(d.cs.TimeAdjust, 0);
  EXPECT_EQ(d.cs.SecurityLevel, 100);
  EXPECT_EQ(lintest::stripAnsi(lintest::sent(rig)), "\r\n");
}

TEST(SysopKeys, UpThreeTimesShowsFifteenMoreMinutesAtOnce) {
  Rig rig;
  kv::Door& d = lintest::local(rig, 60);
  kv::STATUSLINE(d, 1);
  EXPECT_EQ(rig.row(25).substr(70, 3), " 60");
  rig.sysopPresses(1000, key::Up);
  rig.sysopPresses(1200, key::Up);
  rig.sysopPresses(1400, key::Up);
  // The clock starts at 14:02:33, so the Enter falls at about 14:02:34, before any refresh on the
  // minute or half minute. The new figure can only be on the screen because the keys themselves
  // had it drawn: 60 less -15 is 75.
  rig.sysopPresses(1600, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.TimeAdjust, -15);
  EXPECT_EQ(d.cs.MinutesLeft, 75);
  EXPECT_EQ(rig.row(25).substr(70, 3), " 75");
}

TEST(SysopKeys, F8SendsTheCallerBackToTheBoard) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.sysopPresses(1000, key::F8);
  // F8 ends the visit from within GETLINE, so the call does not come back by itself; runToEnd
  // catches the end and gives its result.
  EXPECT_EQ(runToEnd([&] { kv::GETLINE(d); }), 0);
  EXPECT_TRUE(contains(lintest::sent(rig), "Thank you for using"));
  EXPECT_EQ(d.cs.LogoffRequested, 0);
}

TEST(SysopKeys, EscOutsideAChatIsNothing) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.sysopPresses(1000, key::Esc);
  rig.callerTypes(2000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.InputLine, "");
}

TEST(SysopKeys, EscInAChatEndsTheLineWithCharacter27) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.ChatActive = 1;
  rig.callerTypes(1000, "abc");
  rig.sysopPresses(2000, key::Esc);
  kv::GETLINE(d, {.fore = 10});
  // The Esc replaces the line and is not added to it: the \"abc\" is gone, so the code running the
  // chat has a single value to test for.
  EXPECT_EQ(d.cs.InputLine, "\x1b");
  EXPECT_FALSE(lintest::sent(rig).ends_with("\r\n")) << "no line end";
}

struct SysopCharCase {
  int16_t kind;
  std::string key;
  const char* before;
  const char* after;
};

class SysopFlags : public ::testing::TestWithParam<SysopCharCase> {};

TEST_P(SysopFlags, AltXAndAltNFlipTheFlagForPcboardKindsOnly) {
  const SysopCharCase& c = GetParam();
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.DropFileType = c.kind;
  d.cs.SysopChar = c.before;
  rig.sysopPresses(1000, c.key);
  rig.callerTypes(2000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.SysopChar, c.after);
}

// Kinds 1 and 2 react, kind 3 leaves the flag alone. A key pressed on its own letter gives a blank
// and not an empty string; pressed on the other letter it goes straight over, X to N.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SysopFlags,
    ::testing::Values(SysopCharCase{1, key::AltX, "", "X"}, SysopCharCase{1, key::AltX, "X", " "},
                      SysopCharCase{2, key::AltN, "X", "N"}, SysopCharCase{2, key::AltN, "N", " "},
                      SysopCharCase{3, key::AltX, "", ""}, SysopCharCase{3, key::AltN, "X", "X"}));

struct ToggleCase {
  std::string key;
  int16_t kv::CallerState::*toggle;
  int16_t before, after;
};

class SysopToggles : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(SysopToggles, F3F4F7FlipAndShowTheLegend) {
  const ToggleCase& c = GetParam();
  Rig rig;
  kv::Door& d = lintest::local(rig);
  // The case carries a pointer to the member it flips, so one test body serves three different
  // fields of CallerState. The plain dot binds tighter than .*, so no brackets are needed around
  // c.toggle.
  d.cs.*c.toggle = c.before;
  rig.sysopPresses(1000, c.key);
  rig.sysopPresses(2000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.*c.toggle, c.after);
  EXPECT_EQ(d.cs.StatusRedraw, 1) << "the legend is shown";
  EXPECT_TRUE(contains(rig.row(25), "F3=Print["));
}

// On is -1 and nothing else. A flag of 1 therefore counts as off and goes to -1, where a bitwise
// NOT would have made it -2.
INSTANTIATE_TEST_SUITE_P(Keys, SysopToggles,
                         ::testing::Values(ToggleCase{key::F3, &kv::CallerState::PrinterOn, -1, 0},
                                           ToggleCase{key::F3, &kv::CallerState::PrinterOn, 0, -1},
                                           ToggleCase{key::F3, &kv::CallerState::PrinterOn, 1, -1},
                                           ToggleCase{key::F4, &kv::CallerState::PageBell, 0, -1},
                                           ToggleCase{key::F7, &kv::CallerState::CallerAlarm, -1,
                                                      0}));

TEST(SysopKeys, HomeShowsTheLegendAndTakesItAway) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  rig.sysopPresses(1000, key::Home);
  rig.sysopPresses(1100, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.StatusRedraw, 1);
  // The legend outlives the call that showed it: this second call starts with StatusRedraw still
  // 1, and the same key takes it back to 0.
  rig.sysopPresses(1000, key::Home);
  rig.sysopPresses(1100, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.StatusRedraw, 0);
}

TEST(SysopKeys, F9SwitchesTheLocalDisplayOffAndOn) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.sysopPresses(1000, key::F9);
  rig.callerTypes(2000, "abc");
  rig.sysopPresses(3000, key::F9);
  rig.callerTypes(4000, "\r");

  kv::GETLINE(d);
  EXPECT_EQ(d.cs.InputLine, "abc");
  EXPECT_EQ(d.cs.DisplayOn, -1);
  EXPECT_EQ(rig.row(1).substr(0, 4), "abc ") << "typed while the display was off, shown again";
  EXPECT_TRUE(rig.screen.cursorVisible());
  // Attribute 0x70 is black on light grey, so this checks that the colours of the status line are
  // back as well as its text.
  EXPECT_EQ(rig.screen.cell(25, 60).attr, 0x70) << "status lines drawn again";
  EXPECT_TRUE(contains(rig.row(25), "HOME=Help"));
  EXPECT_TRUE(contains(lintest::stripAnsi(lintest::sent(rig)), "abc"))
      << "the caller's side is not affected";
}

// F9 off and on: the sysop sees the door's screen as the caller has it.
TEST(SysopKeys, F9OnShowsTheDoorsScreenAsTheCallerHasIt) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  kv::SHOWTEXT(d, "before", {.row = 5, .col = 10});
  // An empty text only places the cursor, so what the caller types begins at row 7, column 1, away
  // from the text already on row 5.
  kv::SHOWTEXT(d, "", {.row = 7, .col = 1});
  rig.sysopPresses(1000, key::F9);
  rig.callerTypes(2000, "hello sysop");
  rig.sysopPresses(2500, key::F9);
  rig.callerTypes(3000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(rig.row(5).substr(9, 6), "before");
  EXPECT_EQ(rig.row(7).substr(0, 12), "hello sysop ");
  EXPECT_TRUE(contains(rig.row(25), "HOME=Help"));
}

TEST(SysopKeys, F9OffClearsTheScreenAndHidesTheCursor) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  kv::STATUSLINE(d, 1);
  rig.sysopPresses(1000, key::F9);
  rig.sysopPresses(2000, "x");
  kv::GETLINE(d, {.maxlen = 1});
  EXPECT_EQ(d.cs.DisplayOn, 0);
  // All 25 rows have to be blank: the status lines drawn before F9 are gone too, and the x typed
  // afterwards has left no trace on the local screen.
  EXPECT_EQ(lintest::screenText(rig), lintest::blankScreen());
  EXPECT_FALSE(rig.screen.cursorVisible());
}

TEST(SysopKeys, F5ShellsAndComesBack) {
  Rig rig;
  rig.setEnv("KVARN_SHELL", "/bin/bash");
  kv::Door& d = lintest::remote(rig);
  rig.sysopPresses(1000, key::F5);
  rig.callerTypes(5000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(rig.process.shells, 1);
  EXPECT_EQ(rig.terminal.suspends, 1);
  EXPECT_EQ(rig.terminal.resumes, 1);
  const std::string& s = lintest::sent(rig);
  const auto away = s.find("Sysop has exited to DOS ...");
  const auto back = s.find("I'm back. Thanks for waiting!");
  const auto enter = s.find("Press ENTER to continue");
  // These three must stop the test, because npos is the largest value of its type: with a later
  // text absent, the order checks below would still pass.
  ASSERT_NE(away, std::string::npos);
  ASSERT_NE(back, std::string::npos);
  ASSERT_NE(enter, std::string::npos);
  EXPECT_LT(away, back);
  EXPECT_LT(back, enter);
  EXPECT_EQ(d.cs.InputLine, "") << "nothing waits for the Enter the text asks for";
  EXPECT_EQ(rig.process.lastShell, "/bin/bash");
}

// Without KVARN_SHELL (or with a name that is not a full path) F5 runs
// nothing and tells the caller nothing; the sysop's screen says why.
TEST(SysopKeys, F5WithoutAShellSettingRunsNothing) {
  for (const char* setting : {"", "sh"}) {
    Rig rig;
    if (*setting) rig.setEnv("KVARN_SHELL", setting);
    // SHELL is set to a usable path on purpose: a door that fell back on it would run a shell, and
    // the count below would show it.
    rig.setEnv("SHELL", "/bin/bash");
    kv::Door& d = lintest::remote(rig);
    rig.sysopPresses(1000, key::F5);
    rig.callerTypes(5000, "\r");
    kv::GETLINE(d);
    EXPECT_EQ(rig.process.shells, 0) << setting;
    EXPECT_EQ(rig.terminal.suspends, 0) << setting;
    EXPECT_EQ(lintest::sent(rig), "\r\n") << "only the Enter's line end";
    EXPECT_TRUE(contains(rig.row(24), *setting
                                          ? "Shell not enabled: KVARN_SHELL must be a full path"
                                          : "Shell not enabled: set KVARN_SHELL"))
        << rig.row(24);
  }
}

// ---- chat ----

TEST(SysopChat, AChatFrom2358To0003GivesFiveMinutesBack) {
  Rig rig({1994, 12, 21, 23, 58, 0, 0});
  kv::Door& d = lintest::remote(rig);
  // The display starts switched off so that the value found after the chat shows the old setting
  // was put back; starting from -1 would prove nothing.
  d.cs.DisplayOn = 0;
  rig.sysopPresses(500, key::F10);
  rig.callerTypes(60'000, "hello\r");
  rig.sysopPresses(120'000, "h");
  rig.sysopPresses(120'100, "i");
  rig.sysopPresses(120'200, "\r");
  rig.sysopPresses(300'500, key::Esc);  // 00:03:00
  rig.callerTypes(302'000, "ok\r");
  kv::GETLINE(d);

  // F10 and Esc are exactly 300 seconds apart, and 23:58 to 00:03 must count as five minutes
  // although the minute of the day falls from 1438 to 3.
  EXPECT_EQ(d.cs.TimeAdjust, -5);
  EXPECT_EQ(d.cs.ChatActive, 0);
  EXPECT_EQ(d.cs.DisplayOn, 0) << "restored";
  EXPECT_EQ(d.cs.InputLine, "ok") << "the outer call goes on after the chat";
  const std::string s = lintest::stripAnsi(lintest::sent(rig));
  const auto started = s.find("Sysop CHAT active at 23:58");
  const auto ended = s.find("Sysop CHAT ended at 00:03");
  ASSERT_NE(started, std::string::npos);
  ASSERT_NE(ended, std::string::npos);
  EXPECT_LT(started, s.find("hello\r\n"));
  EXPECT_LT(s.find("hello\r\n"), s.find("hi\r\n"));
  EXPECT_LT(s.find("hi\r\n"), ended);
  EXPECT_EQ(lintest::screenText(rig), lintest::blankScreen()) << "local screen cleared";
}

TEST(SysopChat, F10InsideAChatStartsNoSecondChat) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // The chat is marked active by hand, so no announcement has gone out yet; the word CHAT in the
  // stream could only come from F10 starting another one.
  d.cs.ChatActive = 1;
  rig.sysopPresses(1000, key::F10);
  rig.callerTypes(2000, "\r");
  kv::GETLINE(d, {.fore = 10});
  EXPECT_FALSE(contains(lintest::sent(rig), "CHAT"));
}

// ---- the visit ends inside the input loop ----

TEST(CarrierLost, InsideAPromptEndsTheVisit) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.line.hangUpAt(rig.at(5000));
  EXPECT_EQ(runToEnd([&] { kv::PRESSENTER(d); }), 0);
  // The notice is looked for on the local screen, with the board name that giveTime filled in,
  // while the thank-you text must not go to a line that has hung up.
  EXPECT_TRUE(contains(rig.row(10), "Carrier lost ... Loading Night Owl BBS"));
  EXPECT_FALSE(contains(lintest::sent(rig), "Thank you"));
}

TEST(CarrierLost, InsideAChatEndsTheVisit) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.sysopPresses(1000, key::F10);
  rig.line.hangUpAt(rig.at(10'000));
  EXPECT_EQ(runToEnd([&] { kv::GETLINE(d); }), 0);
  EXPECT_EQ(d.cs.ChatActive, 1) << "ended inside the chat";
  EXPECT_TRUE(contains(rig.row(10), "Carrier lost ..."));
}

TEST(CarrierLost, AHangupSignalAtAPromptTakesTheSameRoad) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  // A local door has no line to lose, so the signal is the only cause here. It is set before the
  // call and no key is scripted, so the input loop has to look at it unasked.
  rig.hangup = true;
  EXPECT_EQ(runToEnd([&] { kv::GETLINE(d, {.maxlen = 1}); }), 0);
  EXPECT_TRUE(contains(rig.row(10), "Carrier lost ..."));
}

// ---- waiting ----

TEST(GetLineWaiting, SleepsUntilTheNextThingThatIsDueAtAnIdlePrompt) {
  // A minute at a prompt: two status refreshes, and for a remote caller the
  // idle re-open window; nothing else needs a pass before the Enter.
  for (bool remoteCaller : {false, true}) {
    Rig rig;
    kv::Door& d = remoteCaller ? lintest::remote(rig) : lintest::local(rig);
    if (remoteCaller)
      rig.callerTypes(60'000, "\r");
    else
      rig.sysopPresses(60'000, "\r");
    kv::GETLINE(d);
    EXPECT_GE(rig.wait.sleeps, 2) << remoteCaller;
    // The virtual clock makes a busy loop cheap to run, so the number of sleeps is what gives one
    // away: polling ten times a second would count 600 over this minute.
    EXPECT_LE(rig.wait.sleeps, remoteCaller ? 15 : 6) << remoteCaller;
  }
}

// Five minutes at the menu until the keyboard time-out, the caller on a
// line of each kind. Without a screen that shows the status lines the door
// wakes for the minute bookkeeping, the menu's 120-second limit and the
// time-out only; a serial device also gets its idle re-open.
struct IdleCase {
  const char* what;
  pc::LineKind line;
  bool console;
  int minSleeps, maxSleeps;  // over the 301 seconds
  int reopens;
};

// GoogleTest finds this by the argument's namespace and prints the case's description in its
// messages in place of the raw bytes of the struct.
void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.what; }

class GetLineIdle : public ::testing::TestWithParam<IdleCase> {};

TEST_P(GetLineIdle, WakesOnlyForWhatIsDue) {
  const IdleCase& c = GetParam();
  Rig rig;
  rig.terminal.noScreen = !c.console;
  rig.line.lineKind = c.line;
  kv::Door& d = lintest::remote(rig);
  // Taken after the door has opened its line, so that only the idle re-opens are counted.
  const int opensBefore = rig.opens;
  EXPECT_EQ(runToEnd([&] {
              // The loop has no exit of its own; the visit has to end inside GETLINE. Each call
              // returns \"-1\" after 121 seconds, at 121 and 242, and the time-out follows at 301,
              // so the silence must be counted across calls and not begun anew by each.
              for (;;) kv::GETLINE(d, {.maxlen = 1, .timelimit = 120});
            }),
            0);
  EXPECT_TRUE(contains(lintest::sent(rig), "Keyboard timeout after 5.0 minutes . . ."));
  EXPECT_GE(rig.wait.sleeps, c.minSleeps);
  EXPECT_LE(rig.wait.sleeps, c.maxSleeps);
  EXPECT_EQ(rig.opens - opensBefore, c.reopens);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GetLineIdle,
    ::testing::Values(
        // 5 new minutes, 2 limits, the time-out and its pause: at most 3 a minute.
        IdleCase{"pty, no console", pc::LineKind::Terminal, false, 5, 10, 0},
        IdleCase{"socket, no console", pc::LineKind::Socket, false, 5, 10, 0},
        IdleCase{"stdio pipe, no console", pc::LineKind::Stream, false, 5, 10, 0},
        // About 3 re-opens in each of the two windows, 2 seconds each.
        IdleCase{"modem, no console", pc::LineKind::Modem, false, 10, 30, 6},
        // Every 30th and 181st second as well: 10 + 1 more.
        IdleCase{"pty, console", pc::LineKind::Terminal, true, 12, 20, 0}),
    [](const auto& p) {
      // Test names may hold only letters, digits and underscores, so \"pty, no console\" becomes
      // \"pty__no_console\". The cast is needed because isalnum is undefined for negative values.
      std::string n = p.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Without a console the minutes are still counted on time: the budget runs
// out at the first second of the minute, as with one.
TEST(GetLineIdleUnseen, TheTimeBudgetStillEndsOnItsMinute) {
  for (bool display : {true, false}) {
    Rig rig({1994, 12, 21, 14, 2, 40, 0});
    rig.terminal.noScreen = display;  // one way or the other nothing shows the status
    kv::Door& d = lintest::local(rig, 3);
    d.cs.DisplayOn = display ? -1 : 0;
    EXPECT_EQ(runToEnd([&] { kv::GETLINE(d); }), 0);
    pc::LocalTime end = rig.clock.now();
    EXPECT_EQ(end.hour * 3600 + end.minute * 60 + end.second, 14 * 3600 + 4 * 60);
    // Minutes are counted by the clock's minute and not from the second of entry: 14:02:40 to
    // 14:04:00 is 80 seconds but two minutes, which leaves 1 of 3, and at 1 the visit ends.
    EXPECT_EQ(d.cs.MinutesLeft, 1);
    // Two minute changes have to be met, 14:03 and 14:04, which leaves room for one sleep more.
    EXPECT_LE(rig.wait.sleeps, 3);
  }
}

TEST(GetLineWaiting, TheStatusLinesAreRefreshedOnEveryThirtiethSecond) {
  // The clock starts at 14:02:33; the minutes-used field shows 1 at 14:03:00
  // even though nothing was typed.
  Rig rig;
  kv::Door& d = lintest::local(rig);
  d.cs.LogonMinute = 14 * 60 + 2;
  d.cs.DoorStartMinute = 14 * 60 + 2;
  d.cs.StartMinutesLeft = 60;
  // Forty seconds on is 14:03:13, past the refresh at 14:03:00 but before the next at 14:03:30, so
  // the 1 on the screen comes from that single refresh.
  rig.sysopPresses(40'000, "\r");
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.MinutesUsed, 1);
  EXPECT_EQ(rig.row(24).substr(70, 3), "  1");
}

TEST(GetLineWaiting, TheTimeLimitEndsTheCallOnItsSecond) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  const int64_t start = rig.clock.monotonicMs();
  kv::GETLINE(d, {.maxlen = 1, .timelimit = 120});
  EXPECT_EQ(d.cs.InputLine, "-1");
  const int64_t took = rig.clock.monotonicMs() - start;
  EXPECT_GT(took, 120'000);
  EXPECT_LE(took, 122'000);
}

// ---- a clock that is set while the caller is in the door ----
//
// Durations run on the monotonic clock; the time of day the screens show
// follows the system clock; the minutes the board gets count what passed.

namespace clocksteps {

constexpr int64_t kBack60s = -60'000;
constexpr int64_t kBackAnHour = -3'600'000;  // the end of summer time

TEST(ClockStepsBack, AtTheMenuTheCallerStaysAndTheLimitHolds) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  const int64_t start = rig.clock.monotonicMs();
  rig.clock.stepTimeOfDayAt(rig.at(30'000), kBack60s);
  kv::GETLINE(d, {.maxlen = 1, .timelimit = 120});
  EXPECT_EQ(d.cs.InputLine, "-1") << "the call's limit, not a keyboard time-out";
  // Timed by the system clock, the call would have lasted 60 seconds longer, to about 181, because
  // the step repeats a minute.
  EXPECT_GE(lintest::elapsedMs(rig, start), 121'000);
  EXPECT_LT(lintest::elapsedMs(rig, start), 122'000);
  EXPECT_FALSE(contains(lintest::sent(rig), "Keyboard timeout"));

  // A second call shows that the visit goes on after the step and that input is still taken.
  rig.callerTypes(10'000, "x");
  kv::GETLINE(d, {.maxlen = 1, .timelimit = 120});
  EXPECT_EQ(d.cs.InputLine, "x");
}

TEST(ClockStepsBack, SilenceStillEndsTheVisitAfter301Seconds) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  const int64_t start = rig.clock.monotonicMs();
  rig.clock.stepTimeOfDayAt(rig.at(100'000), kBack60s);
  // This key is due only if the time-out fails to come: the call then returns and the test fails,
  // where it would otherwise wait on.
  rig.sysopPresses(400'000, "\r");
  EXPECT_EQ(runToEnd([&] { kv::GETLINE(d); }), 0);
  EXPECT_TRUE(contains(lintest::screenText(rig), "Keyboard timeout after 5.0 minutes . . ."));
  // The 1900 to 2100 ms on top are the pause after the message, before the visit ends.
  EXPECT_GE(lintest::elapsedMs(rig, start), 301'000 + 1900);
  EXPECT_LT(lintest::elapsedMs(rig, start), 301'000 + 2100);
}

// Set back a minute just after the caller came in: the minutes left must
// not read as a day used up ("time has expired").
TEST(ClockStepsBack, TheMinutesLeftCountWhatPassed) {
  Rig rig({1994, 12, 21, 14, 2, 10, 0});
  kv::Door& d = lintest::local(rig, 60);
  // Just after this step the clock's minute is one less than the minute of entry. Taken as a
  // passage over midnight, that -1 would become 1439 minutes used, far more than the 60 there are.
  rig.clock.stepTimeOfDayAt(rig.at(5'000), kBack60s);  // 14:02:15 reads 14:01:15
  rig.sysopPresses(140'000, "x");
  kv::GETLINE(d, {.maxlen = 1});
  EXPECT_EQ(d.cs.InputLine, "x");
  EXPECT_EQ(d.cs.MinutesLeft, 58) << "14:02 to 14:04:30 passed";
  EXPECT_EQ(rig.row(25).substr(70, 3), " 58");
  EXPECT_EQ(rig.row(25).substr(74, 5), "14:03") << "the screen shows the system clock";
}

// Summer time ends at 03:00, which becomes 02:00, during a chat: the chat's
// two minutes are given back, the screens show the new time.
TEST(ClockStepsBack, TheEndOfSummerTimeDuringAChat) {
  Rig rig({1994, 10, 30, 2, 59, 30, 0});
  kv::Door& d = lintest::remote(rig, 60);
  rig.clock.stepTimeOfDayAt(rig.at(30'000), kBackAnHour);
  rig.sysopPresses(10'000, key::F10);   // 02:59:40
  rig.callerTypes(60'000, "hello\r");   // 02:00:30 on the clock
  rig.sysopPresses(130'000, key::Esc);  // 02:01:40 on the clock, 03:01:40 passed
  rig.callerTypes(200'000, "ok\r");     // 03:02:50 passed
  kv::GETLINE(d);
  EXPECT_EQ(d.cs.InputLine, "ok");
  // By the clock the chat ran from 02:59 to 02:01, which is -58 minutes, or 1382 if taken as
  // passing midnight; only the time that really passed gives 2.
  EXPECT_EQ(d.cs.TimeAdjust, -2) << "the chat's minutes, 02:59 to 03:01";
  // Entry was at 02:59 and the last Enter comes when 03:02:50 has been reached in passed time:
  // three minutes used, two given back for the chat, 59 left.
  EXPECT_EQ(d.cs.MinutesLeft, 60 + 2 - 3);
  const std::string s = lintest::stripAnsi(lintest::sent(rig));
  EXPECT_TRUE(contains(s, "Sysop CHAT active at 02:59"));
  EXPECT_TRUE(contains(s, "Sysop CHAT ended at 02:01"));
  EXPECT_FALSE(contains(s, "expired"));
  EXPECT_FALSE(contains(s, "Keyboard timeout"));
}

}  // namespace clocksteps

}  // namespace
