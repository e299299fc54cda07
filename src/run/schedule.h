// When the input loop acts without input, in one place: a pass asks what is
// due now, the wait sleeps until the next moment something is, and both read
// the same rules below, so a rule changed here changes both.
//
// Two time bases: the status refresh follows the time of day the sysop reads
// (every 30th and 181st clock second); the keyboard time-out, the idle
// re-open of the line and a call's time limit are durations on the
// monotonic clock, counted in whole seconds from the last key or the call's
// start.
#pragma once
#include <cstdint>

#include "pc/clock.h"

namespace kv::schedule {

// The keyboard time-out in seconds for the KeyTimeout setting (below 60: 300).
int32_t keyTimeout(int16_t setting);
// More than `timeout` seconds of silence end the visit.
bool keyTimedOut(int64_t idleSeconds, int32_t timeout);
// The idle re-open of the caller's line happens in these stretches of silence.
bool inReopenWindow(int64_t idleSeconds);
// A call with a limit (seconds, 0 none) gives up once more than that passed.
bool limitPassed(int64_t elapsedSeconds, int64_t limit);
// The STATUSLINE mode a pass runs at this clock second (0: none). When no
// screen shows the status lines, the refresh is only the minute bookkeeping,
// which can change only with the minute: one refresh per new minute.
int16_t statusRefresh(int32_t clockSecond, bool shown, bool newMinute);

// What the next due moment depends on, read once per wait.
struct Waiting {
  pc::LocalTime clock;        // the time of day now
  int64_t nowMs = 0;          // the monotonic clock now
  bool statusShown = true;    // a screen shows the status lines
  int64_t msToNewMinute = 0;  // until the minute of the bookkeeping changes
  int64_t activityMs = 0;     // the last key (monotonic)
  int32_t timeout = 300;      // keyTimeout()
  bool reopens = false;       // the idle re-open applies to this line
  int64_t startedMs = 0;      // the call's start (monotonic)
  int64_t limit = 0;          // the call's limit in seconds, 0 none
};

// Milliseconds from now until the first moment at which a pass has
// something to do without input; at least 1.
int64_t msToNextDue(const Waiting& w);

}  // namespace kv::schedule
