// The door framework: door start, input, time limits, door end, prompts,
// text-file display, the ANSI test.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "run/door.h"
#include "run/loop.h"

namespace kv {

void DOORSTART(Door& door);
void ANSITEST(Door& door);

// What GETLINE waits for: GETLINE(door, {.maxlen = 1, .timelimit = 120}).
struct InputOpts {
  int16_t maxlen = 0;     // > 0: the call ends once the line holds this many characters
  int32_t timelimit = 0;  // not 0: gives up after |timelimit| seconds with "-1"
  int16_t fore = 0;       // the echo's colours (the main menu's black on black)
  int16_t back = 0;
  // A caller's cursor or function key answers too (the prompts that take
  // any key); elsewhere such a key does nothing.
  bool anyKey = false;
  // Shows the question again once a chat has taken the screen.
  std::function<void()> redraw = {};
};
void GETLINE(Door& door, const InputOpts& opts = {});
void KEYCODE(Door& door, const std::string& keys);
// The local screen given up as F9 leaves it (the display already off).
void localDisplayOff(Door& door);

int32_t CLOCKSECONDS(Door& door);
// The keyboard time-out, the time used up and the idle re-open. The activity
// time is on the monotonic clock (ms); one below 1 is taken as now.
void CHECKTIME(Door& door, int64_t& activityMs);
// A key from either side (or what counts as one): the silence of the
// keyboard time-out starts again.
void noteActivity(Door& door);
// The idle re-open of the caller's line applies: a serial device (the rules'
// road for a local caller whose speed is not LOCAL included).
bool idleReopenApplies(const Door& door);

// How a visit ended other than by the menu's G and Q: one activity-log
// line each (when the log is on and the caller was let in), so the log
// tells every visit's end.
enum class VisitEnd { CarrierLost, HungUp, KeyboardTimeout, TimeExpired, SysopDropped };
void logVisitEnd(Door& door, VisitEnd end);

[[noreturn]] void DOOREND(Door& door, std::string code);
[[noreturn]] void CARRIERLOST(Door& door);

void PRESSENTER(Door& door);
void MOREPROMPT(Door& door);

void SHOWFILE(Door& door, std::string& fileName, int16_t pauseAfter, int16_t showMode);

}  // namespace kv
