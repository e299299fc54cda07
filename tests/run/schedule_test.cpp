// The input loop's schedule: the sleep ends at the first moment a pass has
// something to do, never later, and not before either. Checked against a
// pass made every millisecond.
#include "run/schedule.h"

#include <gtest/gtest.h>

namespace {

using kv::schedule::Waiting;

// What a pass made at `t` ms from now would do that one made now did not:
// the rules read at every new clock second, idle second and call second.
bool passActs(const Waiting& w, int64_t t) {
  // The clock's seconds, the idle time and the call time each turn over at their own millisecond,
  // so each is worked out for now and for t and compared separately.
  const pc::LocalTime then = pc::addMs(w.clock, t);
  const int32_t second = pc::secondsSinceMidnight(then);
  // Compared with != because the count falls back to 0 at midnight.
  const bool newSecond = second != pc::secondsSinceMidnight(w.clock);
  const bool newMinute = t >= w.msToNewMinute;
  if (newSecond && kv::schedule::statusRefresh(second, w.statusShown, newMinute) != 0) return true;
  const int64_t idleNow = (w.nowMs - w.activityMs) / 1000;
  const int64_t idle = (w.nowMs + t - w.activityMs) / 1000;
  // Only a change of the whole idle second counts. With 47,300 ms idle, second 50 opens the window
  // at t = 2,700; with 52,700 ms, already inside it, the next pass to act is at t = 300.
  if (idle != idleNow && (kv::schedule::keyTimedOut(idle, w.timeout) ||
                          (w.reopens && kv::schedule::inReopenWindow(idle))))
    return true;
  const int64_t callNow = (w.nowMs - w.startedMs) / 1000;
  const int64_t call = (w.nowMs + t - w.startedMs) / 1000;
  // The limit itself is still allowed: 119,400 ms into a call limited to 120 s, second 121 is the
  // first past it, so t = 1,600.
  return call != callNow && kv::schedule::limitPassed(call, w.limit);
}

int64_t firstActingMs(const Waiting& w) {
  // Starts at 1, since the pass at 0 has just been made. There is no upper bound: the loop ends
  // because a status refresh comes at the latest with the next minute.
  for (int64_t t = 1;; ++t)
    if (passActs(w, t)) return t;
}

struct Case {
  const char* what;
  pc::LocalTime clock;
  bool shown;
  // These are ages, not clock readings; the test subtracts them from nowMs.
  int64_t idleMs, callMs;  // since the last key, since the call started
  bool reopens;
  int64_t limit;
  int32_t timeout;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class Schedule : public ::testing::TestWithParam<Case> {};

TEST_P(Schedule, TheSleepEndsWhenAPassNextActs) {
  const Case& c = GetParam();
  Waiting w;
  w.clock = c.clock;
  // Any value larger than the ages in the table will do; it keeps the start times positive.
  w.nowMs = 5'000'000;
  w.statusShown = c.shown;
  // At 33 s and 250 ms this gives 60,000 - 33,250 = 26,750 ms.
  w.msToNewMinute = 60'000 - (c.clock.second * 1000 + c.clock.millis);
  w.activityMs = w.nowMs - c.idleMs;
  w.timeout = c.timeout;
  w.reopens = c.reopens;
  w.startedMs = w.nowMs - c.callMs;
  w.limit = c.limit;
  EXPECT_EQ(kv::schedule::msToNextDue(w), firstActingMs(w));
}

// The cases place one rule ahead of the others. In "time-out of 60" the key is 59,999 ms old and
// second 61 is the first beyond the limit, so the sleep lasts 1,001 ms. In "unseen: window" the
// window opens after 10,000 ms, before the new minute at 47,000.
INSTANTIATE_TEST_SUITE_P(
    Moments, Schedule,
    ::testing::Values(
        Case{"status every 30", {1994, 12, 21, 14, 2, 33, 250}, true, 0, 0, false, 0, 300},
        Case{"status at 181", {1994, 12, 21, 0, 0, 0, 0}, true, 400, 400, false, 0, 300},
        Case{"just past a refresh", {1994, 12, 21, 14, 3, 0, 10}, true, 10, 10, false, 0, 300},
        Case{"midnight", {1994, 12, 21, 23, 59, 45, 500}, true, 900, 900, false, 0, 300},
        Case{"re-open window ahead", {1994, 12, 21, 14, 2, 1, 0}, true, 47'300, 0, true, 0, 300},
        Case{"inside the window", {1994, 12, 21, 14, 2, 1, 0}, true, 52'700, 0, true, 0, 300},
        Case{"window off", {1994, 12, 21, 14, 2, 1, 0}, true, 47'300, 0, false, 0, 300},
        Case{"time-out ahead", {1994, 12, 21, 14, 2, 1, 0}, true, 299'100, 0, false, 0, 300},
        Case{"time-out of 60", {1994, 12, 21, 14, 2, 1, 0}, true, 59'999, 0, true, 0, 60},
        Case{"call limit", {1994, 12, 21, 14, 2, 5, 0}, true, 0, 119'400, false, 120, 300},
        Case{"limit one", {1994, 12, 21, 14, 2, 5, 0}, true, 0, 300, false, 1, 300},
        Case{"unseen: next minute", {1994, 12, 21, 14, 2, 33, 250}, false, 0, 0, false, 0, 300},
        Case{"unseen: time-out first",
             {1994, 12, 21, 14, 2, 13, 0},
             false,
             290'000,
             0,
             false,
             0,
             300},
        Case{"unseen: window", {1994, 12, 21, 14, 2, 13, 0}, false, 40'000, 0, true, 0, 300},
        Case{"unseen: limit", {1994, 12, 21, 14, 2, 13, 0}, false, 0, 100'000, false, 120, 300}),
    [](const auto& p) {
      // Google Test accepts only letters, digits and underscores in these names, so "limit one"
      // becomes "limit_one". They must also stay distinct after the change.
      std::string n = p.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(ScheduleRules, TheNumbersOfTheRules) {
  EXPECT_EQ(kv::schedule::keyTimeout(0), 300);
  // A setting below 60 is not used; 300 takes its place.
  EXPECT_EQ(kv::schedule::keyTimeout(59), 300);
  EXPECT_EQ(kv::schedule::keyTimeout(60), 60);
  EXPECT_FALSE(kv::schedule::keyTimedOut(300, 300));
  EXPECT_TRUE(kv::schedule::keyTimedOut(301, 300));
  // Both ends belong to the window, which comes again 60 seconds later.
  for (int64_t s : {50, 55, 110, 115}) EXPECT_TRUE(kv::schedule::inReopenWindow(s)) << s;
  for (int64_t s : {49, 56, 109, 116}) EXPECT_FALSE(kv::schedule::inReopenWindow(s)) << s;
  EXPECT_EQ(kv::schedule::statusRefresh(30, true, false), 2);
  EXPECT_EQ(kv::schedule::statusRefresh(181, true, false), 1);
  // 5430 is 30 times 181, so both rules match in this second.
  EXPECT_EQ(kv::schedule::statusRefresh(5430, true, false), 2) << "30 wins over 181";
  EXPECT_EQ(kv::schedule::statusRefresh(31, true, true), 0);
  // With the status not shown, the 30-second rule is off and a new minute alone brings a refresh.
  EXPECT_EQ(kv::schedule::statusRefresh(30, false, false), 0);
  EXPECT_EQ(kv::schedule::statusRefresh(31, false, true), 2);
  // A limit of 0 means no limit.
  EXPECT_FALSE(kv::schedule::limitPassed(1'000'000, 0));
  EXPECT_FALSE(kv::schedule::limitPassed(120, 120));
  EXPECT_TRUE(kv::schedule::limitPassed(121, 120));
}

}  // namespace
