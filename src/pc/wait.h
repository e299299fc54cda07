// Waiting without spinning.
//
// A Waitable is something that can wake the door: the caller's line, the
// local keyboard, the signal pipe. Wait::until() sleeps in one poll() on all
// of them until one has input or the deadline passes, then lets each ready
// source take in what arrived (pump), so that the next poll does not wake
// for the same bytes again. The fake wait moves virtual time instead.
//
// A wait wakes for new input only. Input a source has already taken into its
// buffer does not wake it again (a pause must be able to sleep while unread
// bytes sit in the buffer), so a loop that reads one byte per pass checks the
// buffers before it waits.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "pc/clock.h"

namespace pc {

class Waitable {
 public:
  virtual ~Waitable() = default;
  // The descriptor to poll for input, or -1 when there is none now.
  virtual int waitFd() const = 0;
  // Also wake when the descriptor can take output (output is waiting on it).
  virtual bool waitWritable() const { return false; }
  // Takes in whatever is ready, without blocking.
  virtual void pump() = 0;
  // The wait found the descriptor ready (input, or a hang-up). Takes it in.
  virtual void woke() { pump(); }
  // The wait's poll covered the descriptor and found `revents` there (0:
  // neither input nor a hang-up at that moment). Comes before woke(), so a
  // source can skip asking the kernel again what the poll just told.
  virtual void polled(short revents) {}
  // Fake sources: monotonic time of the next scripted event, or -1. An event
  // that is due and not yet taken in reads as a time <= now.
  virtual int64_t nextEventMs() const { return -1; }
};

// From a signal handler (async-signal-safe): the wait that the signal
// interrupts returns at once, so the door draws again (a window's new size);
// any other signal leaves the wait to its deadline.
void interruptWait();

class Wait {
 public:
  virtual ~Wait() = default;
  void add(Waitable* w) { sources_.push_back(w); }
  void remove(Waitable* w);
  // Sleeps until a source has input or the monotonic deadline passes.
  // Returns true when a source woke it.
  virtual bool until(int64_t deadlineMs) = 0;

 protected:
  std::vector<Waitable*> sources_;
};

class RealWait : public Wait {
 public:
  explicit RealWait(Clock& clock) : clock_(clock) {}
  bool until(int64_t deadlineMs) override;
  int wakeups() const { return wakeups_; }

 private:
  Clock& clock_;
  int wakeups_ = 0;
};

}  // namespace pc
