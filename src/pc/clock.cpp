/*
 * Converts between calendar times, a single count of milliseconds and BIOS ticks, all in integer
 * arithmetic. Shifting a time goes through the count: wallMs() flattens the fields, addMs() adds,
 * and fromWallMs() splits the sum again, so carries into days, months and years need no special
 * cases. SteadyTimeOfDay uses that to add monotonic time to its first reading, while tick counts
 * are worked out from the milliseconds since midnight.
 */
#include "pc/clock.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace pc {
namespace {

constexpr int64_t kMsPerDay = 86'400'000;
constexpr int64_t kTicksPerDay = 1'573'040;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day last; 1970-01-01 becomes day 306 of year
  // 1969, and the final subtraction makes it 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Undoes daysFromCivil(): day 59 gives year 370 of era 4 and doy 0, so 1970-03-01.
void civilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Rounds down where plain division rounds towards zero: -1 ms falls on day -1, leaving 86,399,999
// ms, or 1969-12-31 23:59:59.999.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

int64_t msOfDay(const LocalTime& t) {
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.millis;
}

}  // namespace

std::string timeText(const LocalTime& t) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hour % 100, t.minute % 100, t.second % 100);
  return b;
}

std::string dateText(const LocalTime& t) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d-%02d-%04d", t.month % 100, t.day % 100, t.year % 10000);
  return b;
}

int32_t secondsSinceMidnight(const LocalTime& t) {
  return t.hour * 3600 + t.minute * 60 + t.second;
}

uint32_t biosTicks(const LocalTime& t) {
  // The PIT runs at 1193180 Hz and the BIOS counts every 65536th pulse. The
  // count rolls over at 1573040; the day's last 2 ms would reach it.
  const int64_t ticks = msOfDay(t) * 1193180 / (65536LL * 1000);
  return static_cast<uint32_t>(ticks < kTicksPerDay ? ticks : kTicksPerDay - 1);
}

uint32_t biosTicksPerDay() { return static_cast<uint32_t>(kTicksPerDay); }

uint32_t biosTicksBetween(uint32_t earlier, uint32_t later) {
  // From 1573030 to 10 is 10 + 1573040 - 1573030 = 20. Equal readings give 0, so a whole day
  // cannot be told from no time.
  return later >= earlier ? later - earlier : later + biosTicksPerDay() - earlier;
}

int64_t msUntilTicks(const LocalTime& t, int64_t ticks) {
  const int64_t ms = msOfDay(t);
  const int64_t target = ms * 1193180 / (65536LL * 1000) + ticks;
  // Rounds up to the first millisecond inside the target tick: from midnight, one tick on begins
  // at 54.9 ms, so the wait is 55; rounding down would wake too early.
  const int64_t at = (target * 65536LL * 1000 + 1193180 - 1) / 1193180;
  return std::max<int64_t>(1, at - ms);
}

// A clock exactly on a second gives 1000, not 0.
int msToNextSecond(const LocalTime& t) { return 1000 - t.millis; }

int64_t wallMs(const LocalTime& t) {
  return daysFromCivil(t.year, t.month, t.day) * kMsPerDay + msOfDay(t);
}

LocalTime fromWallMs(int64_t wall) {
  const int64_t days = floorDiv(wall, kMsPerDay);
  int64_t rest = wall - days * kMsPerDay;
  LocalTime t;
  civilFromDays(days, t.year, t.month, t.day);
  t.millis = static_cast<int>(rest % 1000);
  rest /= 1000;
  t.second = static_cast<int>(rest % 60);
  rest /= 60;
  t.minute = static_cast<int>(rest % 60);
  t.hour = static_cast<int>(rest / 60);
  return t;
}

LocalTime addMs(const LocalTime& t, int64_t ms) { return fromWallMs(wallMs(t) + ms); }

LocalTime SteadyTimeOfDay::now(Clock& clock) {
  const int64_t mono = clock.monotonicMs();
  if (!anchored_) {
    anchor_ = clock.now();
    anchorMono_ = mono;
    anchored_ = true;
  }
  return addMs(anchor_, mono - anchorMono_);
}

int64_t RealClock::monotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

LocalTime RealClock::now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm lt{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &lt);
  LocalTime t;
  t.year = lt.tm_year + 1900;
  t.month = lt.tm_mon + 1;
  t.day = lt.tm_mday;
  t.hour = lt.tm_hour;
  t.minute = lt.tm_min;
  t.second = lt.tm_sec > 59 ? 59 : lt.tm_sec;  // a leap second reads as :59
  t.millis = static_cast<int>(ts.tv_nsec / 1'000'000);
  return t;
}

}  // namespace pc
