#include "run/schedule.h"

#include <algorithm>

namespace kv::schedule {
namespace {

constexpr int32_t kDefaultTimeout = 300;
constexpr int32_t kLeastTimeout = 60;  // a setting below this means the default

// The first entry that divides the clock second gives the mode: 181, not
// 180, so the full redraw seldom falls on a time-fields second.
struct Refresh {
  int32_t every;
  int16_t mode;
};
constexpr Refresh kRefresh[] = {{30, 2}, {181, 1}};

// Seconds of silence, both ends included.
struct Window {
  int64_t from, to;
};
constexpr Window kReopen[] = {{50, 55}, {110, 115}};

}  // namespace

int32_t keyTimeout(int16_t setting) { return setting < kLeastTimeout ? kDefaultTimeout : setting; }

bool keyTimedOut(int64_t idleSeconds, int32_t timeout) { return idleSeconds > timeout; }

bool inReopenWindow(int64_t idleSeconds) {
  return std::any_of(std::begin(kReopen), std::end(kReopen),
                     [&](const Window& w) { return idleSeconds >= w.from && idleSeconds <= w.to; });
}

bool limitPassed(int64_t elapsedSeconds, int64_t limit) {
  return limit != 0 && elapsedSeconds > limit;
}

int16_t statusRefresh(int32_t clockSecond, bool shown, bool newMinute) {
  if (!shown) return newMinute ? 2 : 0;
  for (const Refresh& r : kRefresh)
    if (clockSecond % r.every == 0) return r.mode;
  return 0;
}

int64_t msToNextDue(const Waiting& w) {
  // The status refresh: the next clock second the rule picks (one comes
  // within 30), or the next minute when only the bookkeeping needs it.
  int64_t best = w.msToNewMinute;
  if (w.statusShown) {
    const int32_t second = pc::secondsSinceMidnight(w.clock);
    for (int32_t k = 1; k <= 181; ++k) {
      if (statusRefresh((second + k) % 86400, true, false) == 0) continue;
      best = pc::msToNextSecond(w.clock) + int64_t{k - 1} * 1000;
      break;
    }
  }
  // The durations, second by second up to that moment: whole seconds of
  // silence since the last key, and of the call since its start.
  auto firstSecond = [&](int64_t fromMs, auto due) {
    const int64_t passed = std::max<int64_t>(0, w.nowMs - fromMs) / 1000;
    for (int64_t s = passed + 1;; ++s) {
      const int64_t at = fromMs + s * 1000 - w.nowMs;
      if (at >= best) return;
      if (due(s)) {
        best = at;
        return;
      }
    }
  };
  firstSecond(w.activityMs, [&](int64_t idle) {
    return keyTimedOut(idle, w.timeout) || (w.reopens && inReopenWindow(idle));
  });
  firstSecond(w.startedMs, [&](int64_t elapsed) { return limitPassed(elapsed, w.limit); });
  return std::max<int64_t>(best, 1);
}

}  // namespace kv::schedule
