// The keyboard time-out, the end of the time budget and the idle re-open of
// the caller's port, on the virtual clock.
#include <gtest/gtest.h>

#include "flow/lintel.h"
#include "flow/lintel_fixtures.h"
#include "run/serial.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;
using kvtest::runToEnd;
using lintest::contains;

// A row gives the value put into KeyTimeout, the limit CHECKTIME must leave there, in seconds, and
// the text the caller reads. The text names the corrected limit and not the value set: 59 becomes
// 300 and reads 5.0 minutes.
struct TimeoutCase {
  int16_t keyTimeout;
  int16_t effective;
  const char* message;
};

class KeyboardTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(KeyboardTimeout, EndsOneSecondPastTheLimitWithItsMessage) {
  const TimeoutCase& c = GetParam();
  // Both sides of the limit: 0 is silence of exactly the limit and must go on, 1 is one second
  // more and must end. For a limit of 90 that is 90 000 and then 91 000 ms.
  for (int over : {0, 1}) {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    d.cs.KeyTimeout = c.keyTimeout;
    // The last key is moved into the past instead of the clock forward, so the budget of minutes
    // stays as it was.
    int64_t activity = rig.clock.monotonicMs() - (c.effective + over) * 1000;
    if (over == 0) {
      kv::CHECKTIME(d, activity);
      EXPECT_EQ(d.cs.KeyTimeout, c.effective);
      EXPECT_FALSE(contains(lintest::sent(rig), "Keyboard timeout"));
      continue;
    }
    const int64_t start = rig.clock.monotonicMs();
    EXPECT_EQ(runToEnd([&] { kv::CHECKTIME(d, activity); }), 0);
    // The colour reset and the bell byte 0x07 must follow the message directly.
    EXPECT_TRUE(contains(lintest::sent(rig), std::string(c.message) + "\x1b[0m\x07"))
        << lintest::sent(rig);
    EXPECT_TRUE(contains(lintest::sent(rig), "Thank you for using")) << "door end with Y";
    EXPECT_GE(lintest::elapsedMs(rig, start), 1900) << "the 2-second pause before the end";
  }
}

// 59 and 60 are the two sides of the shortest limit that is taken as given; below it 300 applies.
// Whole minutes show one decimal and others two, cut and not rounded: 100 / 60 = 1.666 reads 1.66.
INSTANTIATE_TEST_SUITE_P(
    Messages, KeyboardTimeout,
    ::testing::Values(TimeoutCase{0, 300, "Keyboard timeout after 5.0 minutes . . ."},
                      TimeoutCase{59, 300, "Keyboard timeout after 5.0 minutes . . ."},
                      TimeoutCase{60, 60, "Keyboard timeout after 1.0 minutes . . ."},
                      TimeoutCase{90, 90, "Keyboard timeout after 1.50 minutes . . ."},
                      TimeoutCase{100, 100, "Keyboard timeout after 1.66 minutes . . ."}));

// At an input prompt: a key 300 seconds after the prompt still counts, the
// door ends at 301 seconds of silence.
TEST(KeyboardTimeoutAtPrompt, SilenceOf300SecondsIsAllowedAnd301IsNot) {
  {
    Rig rig;
    kv::Door& d = lintest::local(rig);
    // Enter comes half a second past the limit, still short of the 301 seconds that end the visit.
    rig.sysopPresses(300'500, "\r");
    kv::GETLINE(d, {.maxlen = 1});
    // An empty line is what Enter alone gives, so GETLINE came back through the key.
    EXPECT_EQ(d.cs.InputLine, "");
  }
  {
    Rig rig;
    kv::Door& d = lintest::local(rig);
    // This key comes half a second after the end is due, so it must not be what ends the wait.
    rig.sysopPresses(301'500, "\r");
    const int64_t start = rig.clock.monotonicMs();
    EXPECT_EQ(runToEnd([&] { kv::GETLINE(d, {.maxlen = 1}); }), 0);
    EXPECT_TRUE(contains(lintest::screenText(rig), "Keyboard timeout after 5.0 minutes . . ."));
    // 301 seconds of silence, then the 2-second pause.
    EXPECT_GE(lintest::elapsedMs(rig, start), 301'000 + 1900);
    // With the lower bound this leaves 200 ms of play around 303 seconds, so an end one second
    // early or late fails.
    EXPECT_LT(lintest::elapsedMs(rig, start), 301'000 + 2100);
  }
}

// The minutes put into MinutesLeft and whether CHECKTIME must end the visit with them.
struct MinutesCase {
  int16_t minutesLeft;
  bool ends;
};

class TimeUsedUp : public ::testing::TestWithParam<MinutesCase> {};

TEST_P(TimeUsedUp, EndsBelowTwoMinutes) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.MinutesLeft = GetParam().minutesLeft;
  // Activity is now, so neither the keyboard time-out nor the idle re-open can play a part here.
  int64_t activity = rig.clock.monotonicMs();
  if (!GetParam().ends) {
    kv::CHECKTIME(d, activity);
    EXPECT_FALSE(contains(lintest::sent(rig), "expired"));
    return;
  }
  EXPECT_EQ(runToEnd([&] { kv::CHECKTIME(d, activity); }), 0);
  EXPECT_TRUE(contains(lintest::sent(rig), "Sorry, but your time has expired!\x1b[0m\x07"));
  EXPECT_TRUE(contains(lintest::sent(rig), "Thank you for using"));
}

INSTANTIATE_TEST_SUITE_P(Limits, TimeUsedUp,
                         ::testing::Values(MinutesCase{2, false}, MinutesCase{1, true},
                                           MinutesCase{0, true}));

// The budget runs out while the caller sits at a prompt: with 3 minutes at
// 14:02, the refresh at 14:04:00 leaves 1 minute and the visit ends then.
TEST(TimeBudgetAtPrompt, EndsWhenOneMinuteIsLeft) {
  // The budget goes by the minutes of the clock and not by full minutes waited: from 14:02:40 to
  // 14:04:00 only 80 seconds pass, yet 3 - 2 = 1 minute is left.
  Rig rig({1994, 12, 21, 14, 2, 40, 0});
  kv::Door& d = lintest::local(rig, 3);
  EXPECT_EQ(runToEnd([&] { kv::GETLINE(d); }), 0);
  EXPECT_EQ(d.cs.MinutesLeft, 1);
  pc::LocalTime end = rig.clock.now();
  // Seconds of the day, 50640 for 14:04:00. A pause like the 2 seconds of the keyboard time-out
  // would move the clock past it.
  EXPECT_EQ(end.hour * 3600 + end.minute * 60 + end.second, 14 * 3600 + 4 * 60);
  EXPECT_TRUE(contains(lintest::screenText(rig), "Sorry, but your time has expired!"));
}

// Idle for 50 seconds with a caller on the line: the port is closed and
// opened again, a few times inside the 50-55 window, then not again.
TEST(IdleReopen, ClosesAndOpensThePortInTheFiftySecondWindow) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  const int64_t start = rig.clock.monotonicMs();
  const int opensBefore = rig.opens;
  // At 100 seconds the first window is over and a second one, which 110 seconds of silence falls
  // into, has not begun, so GETLINE returns with the re-opens of one window.
  rig.callerTypes(100'000, "\r");
  kv::GETLINE(d);

  const int reopens = rig.opens - opensBefore;
  // The 2-second pause of a re-open uses up part of the window: closing at about 50, 52 and 54
  // seconds makes three. The range leaves room for how the checks fall.
  EXPECT_GE(reopens, 2);
  EXPECT_LE(reopens, 4);
  EXPECT_EQ(rig.line.closes, reopens);
  // Entry 0 is skipped, as it was made before the wait began. A close late in second 55 opens
  // again in second 57, which the upper bound of 58.5 allows.
  for (size_t i = 1; i < rig.openTimes.size(); ++i) {
    const int64_t at = rig.openTimes[i] - start;
    EXPECT_GE(at, 50'000 + 1900) << "opened again after the 2-second pause";
    EXPECT_LT(at, 58'500);
  }
  // CHECKEVENTS ignores a hang-up on a disarmed line, so a re-open that left the event off would
  // miss a caller who goes later.
  EXPECT_TRUE(d.carrierEventArmed);
  EXPECT_EQ(d.cs.LocalMode, 0);
  EXPECT_TRUE(d.com != nullptr);
}

TEST(IdleReopen, LocalCallerNeverTouchesAPort) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  // 50 seconds lies inside the window in which a remote caller's port is re-opened.
  int64_t activity = rig.clock.monotonicMs() - 50 * 1000;
  kv::CHECKTIME(d, activity);
  EXPECT_EQ(rig.opens, 0);
  EXPECT_EQ(rig.line.closes, 0);
}

TEST(IdleReopen, OutsideTheWindowsNothingHappens) {
  // The seconds just before and just after the two windows, 50 to 55 and 110 to 115.
  for (int idle : {49, 56, 109, 116}) {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    const int opensBefore = rig.opens;
    int64_t activity = rig.clock.monotonicMs() - idle * 1000;
    kv::CHECKTIME(d, activity);
    EXPECT_EQ(rig.opens, opensBefore) << idle;
    EXPECT_EQ(rig.line.closes, 0) << idle;
  }
}

TEST(IdleReopen, NoCarrierAfterTheReopenEndsTheVisit) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // One second falls inside the 2-second pause, so the loss has to be noticed once the port is
  // open again.
  rig.line.hangUpAt(rig.at(1000));  // gone while the port is closed
  int64_t activity = rig.clock.monotonicMs() - 110 * 1000;
  EXPECT_EQ(runToEnd([&] { kv::CHECKTIME(d, activity); }), 0);
  EXPECT_EQ(rig.line.closes, 2) << "closed for the re-open, and at the door end";
  EXPECT_TRUE(contains(rig.row(10), "Carrier lost ... Loading Night Owl BBS"));
  EXPECT_FALSE(contains(lintest::sent(rig), "Thank you")) << "door end N says no farewell";
}

TEST(IdleReopen, ALineThatCannotBeOpenedAgainIsALostCarrier) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // Set after the fixture has opened the line, so that the re-open is what fails.
  rig.opensFail = true;  // the caller hung up while the port was closed
  int64_t activity = rig.clock.monotonicMs() - 50 * 1000;
  EXPECT_EQ(runToEnd([&] { kv::CHECKTIME(d, activity); }), 0);
  EXPECT_TRUE(contains(rig.row(10), "Carrier lost ... Loading Night Owl BBS"));
  EXPECT_FALSE(rig.files.exists("LINTEL.ERR")) << "not an error report";
}

TEST(CheckTime, ActivityOfZeroIsTakenAsNow) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  int64_t activity = 0;
  kv::CHECKTIME(d, activity);
  // The time is written back through the argument, so the caller's next check counts from here.
  EXPECT_EQ(activity, rig.clock.monotonicMs());
}

// Across midnight the seconds that really passed count.
TEST(CheckTime, IdleTimeCountsAcrossMidnight) {
  {
    // 20 seconds on it is 00:00:10. Seconds of the day would fall from 86390 to 10, so idle time
    // has to come from the monotonic clock.
    Rig rig({1994, 12, 21, 23, 59, 50, 0});
    kv::Door& d = lintest::local(rig);
    int64_t activity = rig.clock.monotonicMs();
    rig.clock.advance(20'000);
    kv::CHECKTIME(d, activity);  // 20 seconds: goes on
  }
  {
    Rig rig({1994, 12, 21, 23, 59, 50, 0});
    kv::Door& d = lintest::local(rig);
    int64_t activity = rig.clock.monotonicMs();
    // 301 seconds from 23:59:50 is 00:04:51, one second past the default limit of 300.
    rig.clock.advance(301'000);
    EXPECT_EQ(runToEnd([&] { kv::CHECKTIME(d, activity); }), 0);
    EXPECT_TRUE(contains(lintest::screenText(rig), "Keyboard timeout"));
  }
}

}  // namespace
