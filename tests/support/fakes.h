// The platform's fakes: virtual time, a scripted line and keyboard, an
// environment in memory, a process that records its execs. They belong to
// the test build only; the programs never link them.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/clock.h"
#include "pc/comport.h"
#include "pc/env.h"
#include "pc/process.h"
#include "pc/terminal.h"
#include "pc/wait.h"

namespace pc {

// Virtual time. Starts at the given local time; only advance() moves it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(LocalTime start = {});
  int64_t monotonicMs() override { return ms_; }
  LocalTime now() override;
  void advance(int64_t ms) {
    if (ms > 0) ms_ += ms;
  }
  void advanceTo(int64_t monoMs) {
    if (monoMs > ms_) ms_ = monoMs;
  }
  // Sets the time of day (keeps the monotonic count going forward).
  void setTime(int hour, int minute, int second);
  // From monotonic time monoMs on, the time of day reads ms later (negative:
  // earlier), as after an NTP step or the end of summer time; the monotonic
  // count goes on as before.
  void stepTimeOfDayAt(int64_t monoMs, int64_t ms);

 private:
  int64_t ms_ = 1'000'000;     // monotonic, arbitrary origin
  int64_t epochMsAtZero_ = 0;  // local wall time (ms since 1970, as if UTC) at ms_ == 0
  std::vector<std::pair<int64_t, int64_t>> steps_;  // (from monotonic ms, step ms)
};

class FakeEnv : public Env {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> get(const std::string& name) const override {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  }
};

// Scripted caller for tests. Bytes arrive at virtual times; everything sent
// is kept in `sent` (flushed bytes) so tests compare the caller's stream.
class FakeComPort : public ComPort {
 public:
  explicit FakeComPort(FakeClock& clock) : clock_(clock) {}
  // Bytes that become readable once the clock reaches monoMs (kept in time
  // order; bytes due at or after the hang-up never arrive).
  void arriveAt(int64_t monoMs, std::string bytes);
  // From monoMs on the line is gone: carrier() is false, pump() and flush()
  // raise carrierLost() and flushed bytes are dropped.
  void hangUpAt(int64_t monoMs) {
    hangupAt_ = monoMs;
    hangupSeen_ = false;
  }
  // Called for each flushed chunk, e.g. to answer an ANSI request.
  std::function<void(FakeComPort&, std::string_view)> onSend;

  LineKind kind() const override { return lineKind; }
  void send(std::string_view bytes) override;
  void flush() override;
  int available() override;
  int read() override;
  void discardInput() override;
  bool carrier() override;
  bool carrierLost() const override { return lost_; }
  void clearCarrierLost() override { lost_ = false; }
  void setDtr(bool on) override { dtrChanges.push_back(on); }
  void close() override { ++closes; }
  int waitFd() const override { return -1; }
  void pump() override;
  int64_t nextEventMs() const override;

  LineKind lineKind = LineKind::Modem;
  std::string sent;  // everything put on the line, in order
  std::vector<bool> dtrChanges;
  int closes = 0;
  int flushes = 0;

 private:
  FakeClock& clock_;
  std::deque<std::pair<int64_t, std::string>> script_;
  ReceiveBuffer rx_;
  std::string pending_;
  int64_t hangupAt_ = -1;
  bool hangupSeen_ = false;  // pump() noticed the hang-up: no longer an event
  bool lost_ = false;
};

class FakeProcess : public Process {
 public:
  int execInPlace(const std::string& program, const std::vector<std::string>& argv,
                  const EnvSettings& env) override {
    execs.push_back(program);
    lastArgv = argv;
    lastEnv = env;
    return execResult;
  }
  std::string ownPath() override { return self; }
  int runShell(Terminal& t, const std::string& shell, int) override {
    t.suspend();
    ++shells;
    lastShell = shell;
    t.resume();
    return 0;
  }
  bool canExecute(const std::string& program) override { return executable.count(program) > 0; }
  std::set<std::string> executable;
  std::vector<std::string> execs;
  std::vector<std::string> lastArgv;
  EnvSettings lastEnv;
  int execResult = 53;
  std::string self = "/usr/local/bin/kvarn";
  int shells = 0;
  std::string lastShell;
};

// Scripted sysop for tests: keys become readable at virtual times.
class FakeTerminal : public Terminal {
 public:
  explicit FakeTerminal(FakeClock& clock) : clock_(clock) {}
  void pressAt(int64_t monoMs, std::string key) { keys_.emplace_back(monoMs, std::move(key)); }
  void show(const Screen&) override { ++shows; }
  std::string readKey() override;
  void suspend() override { ++suspends; }
  void resume() override { ++resumes; }
  void restore() override {}
  bool headless() const override { return noScreen; }
  int waitFd() const override { return -1; }
  void pump() override {}
  int64_t nextEventMs() const override;
  bool noScreen = false;  // stands for a door without a sysop console
  int shows = 0, suspends = 0, resumes = 0;

 private:
  FakeClock& clock_;
  std::deque<std::pair<int64_t, std::string>> keys_;  // in time order
};

// Jumps the fake clock to the deadline or to the next scripted event,
// whichever is first. Counts the sleeps so tests can see there is no spin.
// A due event wakes it once: an event a source still reports after a wake
// (a key nobody read yet) does not wake it again.
class FakeWait : public Wait {
 public:
  explicit FakeWait(FakeClock& clock) : clock_(clock) {}
  bool until(int64_t deadlineMs) override;
  int64_t sleeps = 0;
  // A guard against a door that waits forever in a test: after this many
  // sleeps without a scripted event the wait throws std::runtime_error.
  int64_t maxSleeps = 10'000'000;
  // A guard against a loop that spins: this many sleeps in a row that let
  // no virtual time pass throw std::runtime_error.
  int64_t maxStalls = 1'000'000;

 private:
  bool newEventDue(int64_t now) const;
  void pumpAll();
  void noteSeen(int64_t now);

  FakeClock& clock_;
  std::map<const Waitable*, int64_t> seen_;  // due event each source reported at the last sleep
  int64_t quietSleeps_ = 0;
  int64_t stalls_ = 0;
};

}  // namespace pc
