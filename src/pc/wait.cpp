/*
 * Puts the door to sleep until a registered source has something new or the deadline passes.
 * RealWait blocks in poll() on the sources' descriptors, while FakeWait moves the fake clock and
 * compares scripted event times. Both then let the sources take their input in before returning.
 * Sources are held as plain pointers, so one must be removed before it is destroyed if the wait is
 * used again.
 */
#include "pc/wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <string>

namespace pc {

void Wait::remove(Waitable* w) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), w), sources_.end());
}

bool RealWait::until(int64_t deadlineMs) {
  std::vector<pollfd> fds;
  // Runs parallel to fds: owners[i] is the source behind fds[i], since sources without a
  // descriptor are skipped.
  std::vector<Waitable*> owners;
  for (Waitable* s : sources_) {
    const int fd = s->waitFd();
    if (fd < 0) continue;
    fds.push_back({fd, static_cast<short>(POLLIN | (s->waitWritable() ? POLLOUT : 0)), 0});
    owners.push_back(s);
  }
  int ready = 0;
  for (;;) {
    // Recomputed on each pass, so a signal that interrupts poll() does not lengthen the sleep. A
    // passed deadline gives 0, which still checks the descriptors once.
    const int64_t left = deadlineMs - clock_.monotonicMs();
    const int timeout = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
    ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready >= 0) break;
    if (errno != EINTR) {
      // ENOMEM and the like: still sleep, so a caller that loops does not spin.
      ::poll(nullptr, 0, timeout);
      return false;
    }
  }
  for (size_t i = 0; i < fds.size(); ++i) owners[i]->polled(fds[i].revents);
  if (ready == 0) return false;
  // Every ready source takes in what it has (or finds its line gone and
  // stops offering its descriptor), so the next poll sleeps again.
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents != 0) owners[i]->woke();
  ++wakeups_;
  return true;
}

bool FakeWait::newEventDue(int64_t now) const {
  for (const Waitable* s : sources_) {
    const int64_t e = s->nextEventMs();
    if (e < 0 || e > now) continue;
    auto it = seen_.find(s);
    if (it != seen_.end() && it->second == e) continue;  // reported before, still not taken
    return true;
  }
  return false;
}

void FakeWait::pumpAll() {
  for (Waitable* s : sources_) s->pump();
}

// Must follow pumpAll(), so that only events still untaken are remembered.
void FakeWait::noteSeen(int64_t now) {
  seen_.clear();
  for (const Waitable* s : sources_) {
    const int64_t e = s->nextEventMs();
    if (e >= 0 && e <= now) seen_[s] = e;
  }
}

bool FakeWait::until(int64_t deadlineMs) {
  ++sleeps;
  const int64_t start = clock_.monotonicMs();
  int64_t now = start;
  bool woke = newEventDue(now);
  if (!woke) {
    int64_t target = deadlineMs;
    for (const Waitable* s : sources_) {
      const int64_t e = s->nextEventMs();
      // Events at or before now were already reported and must not hold the clock back. At now 100
      // with deadline 500, a seen event at 100 and a new one at 300 move the clock to 300.
      if (e > now && e < target) target = e;
    }
    if (target > now) {
      clock_.advanceTo(target);
      now = target;
    }
    woke = newEventDue(now);
  }
  pumpAll();
  noteSeen(now);

  if (now != start) {
    stalls_ = 0;
  } else if (++stalls_ > maxStalls) {
    throw std::runtime_error("FakeWait: " + std::to_string(stalls_) +
                             " waits in a row let no time pass (a loop that spins)");
  }
  if (woke) {
    quietSleeps_ = 0;
  } else if (++quietSleeps_ > maxSleeps) {
    throw std::runtime_error("FakeWait: " + std::to_string(quietSleeps_) +
                             " waits without an event (the door waits forever)");
  }
  return woke;
}

}  // namespace pc
