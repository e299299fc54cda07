#include "run/callerstate.h"

#include <algorithm>

#include "run/numbers.h"

namespace kv {

void normaliseAfterReading(CallerState& s) {
  if (s.FirstName.empty()) {
    auto blank = s.UserName.find(' ');
    if (blank != std::string::npos) s.FirstName = s.UserName.substr(0, blank);
  }
  s.LocalMode = s.BaudRate == "LOCAL" ? 1 : 0;
}

void timeBookkeeping(CallerState& s, int hour, int minute) {
  int32_t now = hour * 60 + minute;
  if (now < s.DoorStartMinute) now += 1440;
  s.NowMinute = checked16(now);
  s.DoorMinutes = checked16(int64_t{s.NowMinute} - s.DoorStartMinute);
  int32_t used = int32_t{s.NowMinute} - s.LogonMinute;
  if (used < 0) used += 1440;
  s.MinutesUsed = checked16(used);
  int64_t left = int64_t{s.StartMinutesLeft} - s.TimeAdjust - s.DoorMinutes - s.PriorMinutesUsed;
  if (left < 1) left = 0;
  s.MinutesLeft = checked16(left);
}

int64_t wallMinute(const pc::LocalTime& t) {
  // Days from the civil date (proleptic Gregorian calendar).
  const int64_t y = t.month <= 2 ? t.year - 1 : t.year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t m = t.month;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + t.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;
  return days * 1440 + t.hour * 60 + t.minute;
}

int64_t doorStartWallMinute(const CallerState& s, const pc::LocalTime& now) {
  int64_t since = int64_t{now.hour} * 60 + now.minute - s.DoorStartMinute;
  since = ((since % 1440) + 1440) % 1440;
  return wallMinute(now) - since;
}

int16_t minutesBetween(int64_t from, int64_t to) {
  if (to <= from) return 0;
  return static_cast<int16_t>(std::min<int64_t>(to - from, INT16_MAX));
}

}  // namespace kv
