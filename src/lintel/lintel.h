// The door framework: door start, input, time limits, door end, prompts,
// text-file display, the ANSI test.
#pragma once
#include <cstdint>
#include <string>

#include "door/door.h"

namespace kv {

void DOORSTART(Door& door);
void ANSITEST(Door& door);

// What GETLINE waits for: GETLINE(door, {.maxlen = 1, .timelimit = 120}).
struct InputOpts {
  int16_t maxlen = 0;     // > 0: the call ends once the line holds this many characters
  int32_t timelimit = 0;  // not 0: gives up after |timelimit| seconds with "-1"
  int16_t fore = 0;       // the echo's colours (the main menu's black on black)
  int16_t back = 0;
};
void GETLINE(Door& door, const InputOpts& opts = {});
void KEYCODE(Door& door, const std::string& keys);

int32_t CLOCKSECONDS(Door& door);
void CHECKTIME(Door& door, int32_t& activity);
// Seconds from one clock-seconds reading to a later one. A later reading
// that is smaller means midnight passed in between: the seconds that really
// passed are counted (86400 added), so idle and per-call limits keep working.
int32_t secondsBetween(int32_t earlier, int32_t later);

[[noreturn]] void DOOREND(Door& door, std::string code);
[[noreturn]] void CARRIERLOST(Door& door);
// Runs CARRIERLOST when the carrier-lost event (or SIGHUP/SIGTERM) is pending.
void CHECKEVENTS(Door& door);

void PRESSENTER(Door& door);
void MOREPROMPT(Door& door);

void SHOWFILE(Door& door, std::string& fileName, int16_t pauseAfter, int16_t showMode);

}  // namespace kv
