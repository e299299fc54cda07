// Programs and signals: EXEC in place, the sysop's shell, SIGHUP/SIGTERM.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "pc/terminal.h"
#include "pc/wait.h"

namespace pc {

class Process {
 public:
  virtual ~Process() = default;
  // Replaces the running program by `program` (a path, no PATH search) with
  // the argument vector given (argv[0] included), in the current directory.
  // Returns only on failure, with errno's DOS error number.
  virtual int execInPlace(const std::string& program, const std::vector<std::string>& argv) = 0;
  // Runs the sysop's $SHELL (or /bin/sh) on the local terminal and waits.
  virtual int runShell(Terminal& terminal) = 0;
  // True when `program` is a file this process may execute.
  virtual bool canExecute(const std::string& program) = 0;
};

class RealProcess : public Process {
 public:
  int execInPlace(const std::string& program, const std::vector<std::string>& argv) override;
  int runShell(Terminal& terminal) override;
  bool canExecute(const std::string& program) override;
};

class FakeProcess : public Process {
 public:
  int execInPlace(const std::string& program, const std::vector<std::string>& argv) override {
    execs.push_back(program);
    lastArgv = argv;
    return execResult;
  }
  int runShell(Terminal& t) override {
    t.suspend();
    ++shells;
    t.resume();
    return 0;
  }
  bool canExecute(const std::string& program) override { return executable.count(program) > 0; }
  std::set<std::string> executable;
  std::vector<std::string> execs;
  std::vector<std::string> lastArgv;
  int execResult = 53;
  int shells = 0;
};

// SIGHUP and SIGTERM set a flag and wake the wait (a self-pipe that is a
// Waitable); SIGPIPE is ignored so a broken line is a lost carrier.
class Signals : public Waitable {
 public:
  static Signals& install();
  // The installed instance, or nullptr before install() ran.
  static Signals* installed();
  bool hangupRequested() const;
  int waitFd() const override;
  void pump() override;
  void clearForTest();
};

}  // namespace pc
