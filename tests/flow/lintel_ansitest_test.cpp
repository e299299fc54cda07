// The ANSI test: a cursor-position request, and a "[" in whatever comes back
// within the two-second pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "flow/lintel.h"
#include "flow/lintel_fixtures.h"
#include "run/serial.h"
#include "support/fakes.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;
using kvtest::runToEnd;

TEST(AnsiTest, ALocalCallerPassesWithoutBeingAsked) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  d.cs.AnsiDetected = 0;
  kv::ANSITEST(d);
  EXPECT_EQ(d.cs.AnsiDetected, -1);
  EXPECT_EQ(lintest::sent(rig), "");
  EXPECT_EQ(rig.wait.sleeps, 0);
}

struct AnswerCase {
  const char* answer;  // "" = no answer
  int64_t atMs;
  int16_t detected;
};

class AnsiAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnsiAnswer, IsJudgedByTheBracketWithinThePause) {
  const AnswerCase& c = GetParam();
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.AnsiDetected = 0;
  if (*c.answer) rig.callerTypes(c.atMs, c.answer);
  const int64_t start = rig.clock.monotonicMs();
  kv::ANSITEST(d);
  EXPECT_EQ(d.cs.AnsiDetected, c.detected);
  EXPECT_EQ(lintest::sent(rig), " \x1b[6n");
  if (c.detected == -1) {
    // Ends once the answer is in, or with the pause when it has no end.
    EXPECT_LT(lintest::elapsedMs(rig, start), std::max<int64_t>(c.atMs + 100, 2100));
    EXPECT_EQ(kv::COMWAITING(d), 0) << "the rest of the answer is flushed";
  } else {
    EXPECT_GE(lintest::elapsedMs(rig, start), 1900) << "waits the whole pause";
    EXPECT_LT(lintest::elapsedMs(rig, start), 2100);
  }
}

TEST(AnsiTest, AnAnswerThatTricklesInIsReadWholeBeforeTheFlush) {
  // At 2400 bps the answer's bytes come some milliseconds apart: its tail
  // must not be left for the menu to take as typing ("R" is Restore).
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.AnsiDetected = 0;
  const std::string answer = "\x1b[24;80R";
  for (size_t i = 0; i < answer.size(); ++i)
    rig.callerTypes(300 + 4 * static_cast<int64_t>(i), answer.substr(i, 1));
  rig.callerTypes(1000, "x");  // typed after the answer: kept
  const int64_t start = rig.clock.monotonicMs();
  kv::ANSITEST(d);
  EXPECT_EQ(d.cs.AnsiDetected, -1);
  EXPECT_LT(lintest::elapsedMs(rig, start), 500) << "ends with the answer's last byte";
  rig.clock.advance(1000);
  std::string left;
  while (kv::COMWAITING(d) != 0) left += static_cast<char>(kv::READCOM(d));
  EXPECT_EQ(left, "x");
}

INSTANTIATE_TEST_SUITE_P(Answers, AnsiAnswer,
                         ::testing::Values(AnswerCase{"\x1b[12;40R", 300, -1},
                                           AnswerCase{"noise\x1b[1;1R", 300,
                                                      -1},  // text before it is dropped
                                           AnswerCase{"[", 1900, -1}, AnswerCase{"", 0, 0},
                                           AnswerCase{"no bracket here", 300, 0},
                                           AnswerCase{"\x1b[1;1R", 3000, 0}));  // too late

TEST(AnsiTest, ATerminalThatAnswersTheRequestPasses) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.AnsiDetected = 0;
  rig.line.onSend = [&](pc::FakeComPort& l, std::string_view chunk) {
    if (chunk.find("\x1b[6n") != std::string_view::npos) l.arriveAt(rig.at(150), "\x1b[24;80R");
  };
  kv::ANSITEST(d);
  EXPECT_EQ(d.cs.AnsiDetected, -1);
}

TEST(AnsiTest, WhatArrivedBeforeTheRequestDoesNotCount) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.AnsiDetected = 0;
  rig.line.arriveAt(rig.at(0), "[[[");
  kv::ANSITEST(d);
  EXPECT_EQ(d.cs.AnsiDetected, 0);
}

TEST(AnsiTest, NoAnswerLeavesADropFilesAnsiAsItWas) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.AnsiDetected = -1;  // SFDOORS.DAT may say so
  kv::ANSITEST(d);
  EXPECT_EQ(d.cs.AnsiDetected, -1);
}

TEST(AnsiTest, ACarrierLostDuringTheTestEndsTheVisit) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.AnsiDetected = 0;
  rig.line.hangUpAt(rig.at(500));
  EXPECT_EQ(runToEnd([&] { kv::ANSITEST(d); }), 0);
  EXPECT_TRUE(lintest::contains(rig.row(10), "Carrier lost ..."));
}

}  // namespace
