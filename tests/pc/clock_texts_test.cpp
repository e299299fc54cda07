/*
 * Checks how a local time is turned into texts, seconds and timer ticks, and that the clocks
 * behave as the other tests need. The fake clock keeps two things: a calendar time that can be set
 * back, and a monotonic count that only goes forward. Advancing moves both together, while setting
 * the time of day leaves the count alone. The real clock can only be checked for plausible ranges.
 */
#include <gtest/gtest.h>

#include "pc/clock.h"
#include "support/fakes.h"

namespace {

using pc::LocalTime;

TEST(ClockTexts, TimeDateSecondsTicks) {
  struct Case {
    LocalTime t;
    const char* time;
    const char* date;
    int32_t seconds;
    uint32_t ticks;
  };
  // A day has 1573040 ticks, and fractions are cut off. One hour is 3600 x 1573040 / 86400 =
  // 65543.3, so 65543; one second is 18.2, so 18. The last millisecond of the day comes to
  // 1573039.98 and must stay below the full day's count.
  const Case cases[] = {
      {{1994, 12, 21, 0, 0, 0, 0}, "00:00:00", "12-21-1994", 0, 0},
      {{2000, 1, 2, 0, 0, 0, 55}, "00:00:00", "01-02-2000", 0, 1},  // one tick is ~54.9 ms
      {{2000, 1, 2, 0, 0, 1, 0}, "00:00:01", "01-02-2000", 1, 18},
      {{1994, 3, 4, 1, 0, 0, 0}, "01:00:00", "03-04-1994", 3600, 65543},
      {{1994, 12, 21, 14, 2, 33, 0}, "14:02:33", "12-21-1994", 50553, 920392},
      {{1999, 12, 31, 23, 59, 58, 0}, "23:59:58", "12-31-1999", 86398, 1573003},
      {{1999, 12, 31, 23, 59, 59, 999}, "23:59:59", "12-31-1999", 86399, 1573039},  // never 1573040
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(pc::timeText(c.t), c.time);
    EXPECT_EQ(pc::dateText(c.t), c.date);
    EXPECT_EQ(pc::secondsSinceMidnight(c.t), c.seconds);
    EXPECT_EQ(pc::biosTicks(c.t), c.ticks);
  }
}

TEST(ClockTexts, MsToNextSecond) {
  // On an exact second the answer is a whole second, not 0, so a wait of that length always moves
  // on to the next one.
  EXPECT_EQ(pc::msToNextSecond({1994, 1, 1, 10, 0, 0, 0}), 1000);
  EXPECT_EQ(pc::msToNextSecond({1994, 1, 1, 10, 0, 0, 1}), 999);
  EXPECT_EQ(pc::msToNextSecond({1994, 1, 1, 10, 0, 0, 999}), 1);
}

TEST(FakeClock, AdvanceRollsTheCalendar) {
  struct Case {
    LocalTime start;
    int64_t advanceMs;
    const char* date;
    const char* time;
    int millis;
  };
  // The century rows differ by the 400-year rule: 1900 is divisible by 100 but not by 400 and has
  // no 29 February, while 2000 has one.
  const Case cases[] = {
      {{1994, 12, 21, 14, 2, 33, 0}, 0, "12-21-1994", "14:02:33", 0},
      {{1994, 12, 21, 14, 2, 33, 0}, 1500, "12-21-1994", "14:02:34", 500},
      {{1994, 12, 21, 23, 59, 59, 0}, 1000, "12-22-1994", "00:00:00", 0},     // midnight
      {{1994, 12, 31, 23, 59, 59, 500}, 600, "01-01-1995", "00:00:00", 100},  // year end
      {{1994, 4, 30, 23, 0, 0, 0}, 3'600'000, "05-01-1994", "00:00:00", 0},   // 30-day month
      {{1996, 2, 28, 23, 59, 59, 0}, 1000, "02-29-1996", "00:00:00", 0},      // leap day
      {{1996, 2, 29, 23, 59, 59, 0}, 1000, "03-01-1996", "00:00:00", 0},
      {{1995, 2, 28, 23, 59, 59, 0}, 1000, "03-01-1995", "00:00:00", 0},      // no leap day
      {{1900, 2, 28, 12, 0, 0, 0}, 86'400'000, "03-01-1900", "12:00:00", 0},  // century, no leap
      {{2000, 2, 28, 12, 0, 0, 0}, 86'400'000, "02-29-2000", "12:00:00", 0},  // 400-year leap
      {{1994, 1, 1, 0, 0, 0, 0}, 365LL * 86'400'000, "01-01-1995", "00:00:00", 0},
  };
  for (const auto& c : cases) {
    pc::FakeClock clock(c.start);
    clock.advance(c.advanceMs);
    const LocalTime t = clock.now();
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    EXPECT_EQ(pc::dateText(t), c.date);
    EXPECT_EQ(pc::timeText(t), c.time);
    EXPECT_EQ(t.millis, c.millis);
  }
}

TEST(FakeClock, MonotonicOnlyMovesForward) {
  pc::FakeClock clock({1994, 12, 21, 14, 2, 33, 0});
  const int64_t t0 = clock.monotonicMs();
  // A negative step and a target in the past are both ignored, not errors. The time of day stays
  // as well: after the 250 ms below it reads 14:02:33.250.
  clock.advance(-5000);
  clock.advanceTo(t0 - 1);
  EXPECT_EQ(clock.monotonicMs(), t0);
  clock.advanceTo(t0 + 250);
  EXPECT_EQ(clock.monotonicMs(), t0 + 250);
  EXPECT_EQ(pc::timeText(clock.now()), "14:02:33");
  EXPECT_EQ(clock.now().millis, 250);
}

TEST(FakeClock, SetTimeKeepsDateAndMonotonicCount) {
  pc::FakeClock clock({1996, 2, 28, 14, 2, 33, 400});
  const int64_t t0 = clock.monotonicMs();
  // Setting the time also clears the milliseconds, here from 400 to 0. That is why the 2500 ms
  // below end at 00:00:00.500 on the next day, the leap day.
  clock.setTime(23, 59, 58);
  EXPECT_EQ(clock.monotonicMs(), t0);
  EXPECT_EQ(pc::timeText(clock.now()), "23:59:58");
  EXPECT_EQ(clock.now().millis, 0);
  clock.advance(2500);
  EXPECT_EQ(pc::dateText(clock.now()), "02-29-1996");
  EXPECT_EQ(pc::timeText(clock.now()), "00:00:00");
  // Going back in the day is allowed for the time of day, never for the monotonic count.
  clock.setTime(1, 0, 0);
  EXPECT_EQ(pc::timeText(clock.now()), "01:00:00");
  EXPECT_EQ(clock.monotonicMs(), t0 + 2500);
}

TEST(RealClock, GivesASaneLocalTime) {
  pc::RealClock clock;
  const int64_t a = clock.monotonicMs();
  const LocalTime t = clock.now();
  // The count is compared with >= because both readings may fall in the same millisecond.
  EXPECT_GE(clock.monotonicMs(), a);
  EXPECT_GE(t.year, 2000);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.second >= 0 && t.second <= 59);
  EXPECT_TRUE(t.millis >= 0 && t.millis <= 999);
}

}  // namespace
