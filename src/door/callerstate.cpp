/*
 * Completes the caller state a drop file supplied and turns the clock into minute counters, which
 * it reckons from the logon and from the door's start.
 */
#include "door/callerstate.h"

#include "door/numbers.h"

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
  // After midnight the clock reads lower than the start: start 1430, now 00:10 gives 10 + 1440 =
  // 1450, so 20 door minutes.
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

}  // namespace kv
