#include "pc/wait.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <string>

namespace pc {
namespace {

std::atomic<bool> g_interrupted{false};

}  // namespace

void interruptWait() { g_interrupted.store(true, std::memory_order_relaxed); }

void Wait::remove(Waitable* w) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), w), sources_.end());
}

bool RealWait::until(int64_t deadlineMs) {
  std::vector<pollfd> fds;
  std::vector<Waitable*> owners;
  for (Waitable* s : sources_) {
    const int fd = s->waitFd();
    if (fd < 0) continue;
    fds.push_back({fd, static_cast<short>(POLLIN | (s->waitWritable() ? POLLOUT : 0)), 0});
    owners.push_back(s);
  }
  int ready = 0;
  for (;;) {
    const int64_t left = deadlineMs - clock_.monotonicMs();
    const int timeout = left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT_MAX));
    ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready >= 0) break;
    if (errno == EINTR) {
      // A window's new size: back to the caller, which draws and waits
      // again; the poll found nothing about the sources.
      if (g_interrupted.exchange(false, std::memory_order_relaxed)) return false;
      continue;
    }
    // ENOMEM and the like: still sleep, so a caller that loops does not spin.
    ::poll(nullptr, 0, timeout);
    return false;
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

}  // namespace pc
