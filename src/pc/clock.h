// The clock: time of day, date and the BIOS tick count.
//
// The door reads time only through this interface. The real clock is
// CLOCK_REALTIME in local time; the fake clock is virtual time that the
// fake wait (pc/wait.h) moves forward, so minutes of door time pass in
// microseconds of test time.
//
// Two clocks, two uses: durations (idle time, time limits, pauses) are
// differences of the monotonic clock, which an NTP step or a change to or
// from summer time never moves; the time of day is what the caller and the
// sysop read, and what the board's minutes are counted in.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pc {

struct LocalTime {
  int year = 1994, month = 12, day = 21;  // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0;   // 24-hour
  int millis = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a clock that never goes backwards (deadlines, waits).
  virtual int64_t monotonicMs() = 0;
  // The local date and time now.
  virtual LocalTime now() = 0;
};

std::string timeText(const LocalTime& t);  // "hh:mm:ss"
std::string dateText(const LocalTime& t);  // "mm-dd-yyyy"
int32_t secondsSinceMidnight(const LocalTime& t);
// The 18.2 Hz BIOS tick count (0040:006C) derived from the time of day.
uint32_t biosTicks(const LocalTime& t);
// Where the tick count wraps at midnight (ticks in a day).
uint32_t biosTicksPerDay();
// Ticks from one reading of the count to a later one, across midnight.
uint32_t biosTicksBetween(uint32_t earlier, uint32_t later);
// Milliseconds from t until `ticks` more ticks have begun; at least 1, so
// every wait lets the clock move.
int64_t msUntilTicks(const LocalTime& t, int64_t ticks);
// Milliseconds from t until the next whole second of the clock begins.
int msToNextSecond(const LocalTime& t);
// t moved on by ms (negative: back), across days, months and years.
LocalTime addMs(const LocalTime& t, int64_t ms);
// A local time as milliseconds since 1970 (as if it were UTC), and back.
int64_t wallMs(const LocalTime& t);
LocalTime fromWallMs(int64_t wall);

// The time of day as it was at the first reading, moved on by the
// monotonic clock since: minutes counted by it are minutes that passed,
// whatever the system clock was set to meanwhile.
class SteadyTimeOfDay {
 public:
  LocalTime now(Clock& clock);

 private:
  bool anchored_ = false;
  int64_t anchorMono_ = 0;
  LocalTime anchor_{};
};

class RealClock : public Clock {
 public:
  int64_t monotonicMs() override;
  LocalTime now() override;
};

}  // namespace pc
