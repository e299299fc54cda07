// Programs and signals: EXEC in place, the sysop's shell, SIGHUP/SIGTERM.
#pragma once
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pc/terminal.h"
#include "pc/wait.h"

namespace pc {

// Variables set for a program the door starts, over the door's own.
using EnvSettings = std::vector<std::pair<std::string, std::string>>;

class Process {
 public:
  virtual ~Process() = default;
  // Replaces the running program by `program` (a path, no PATH search) with
  // the argument vector given (argv[0] included), in the current directory,
  // with the door's environment and `env` over it. Returns only on failure,
  // with errno's DOS error number; the door then goes on as it was.
  virtual int execInPlace(const std::string& program, const std::vector<std::string>& argv,
                          const EnvSettings& env) = 0;
  // The path of the running program's own file ("" when unknown).
  virtual std::string ownPath() = 0;
  // Runs the sysop's $SHELL (or /bin/sh) on the local terminal and waits.
  virtual int runShell(Terminal& terminal) = 0;
  // True when `program` is a file this process may execute.
  virtual bool canExecute(const std::string& program) = 0;
};

class RealProcess : public Process {
 public:
  int execInPlace(const std::string& program, const std::vector<std::string>& argv,
                  const EnvSettings& env) override;
  std::string ownPath() override;
  int runShell(Terminal& terminal) override;
  bool canExecute(const std::string& program) override;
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
  EnvSettings lastEnv;
  int execResult = 53;
  std::string self = "/usr/local/bin/kvarn";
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
