// Programs and signals: EXEC in place, the sysop's shell, SIGHUP/SIGTERM.
#pragma once
#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pc/settings.h"
#include "pc/terminal.h"
#include "pc/wait.h"

namespace pc {

// Variables set for a program the door starts, over the door's own.
using EnvSettings = std::vector<std::pair<std::string, std::string>>;

// Waits for the child (through EINTR): its exit status, 128 + the signal
// that ended it, or -1 when it could not be waited for.
int waitForChild(pid_t pid);

// Runs `program` (a full path; argv[0] its last name) with the signal
// dispositions a program starts with, SIGINT and SIGQUIT left to it while it
// runs, and waits for it: waitForChild's status, 127 when it could not be
// started, -1 when there was no child. `inChild` runs in the child first
// (its descriptors). The sysop's shell, in the door and in the attach client.
// `wait`, when given, waits for the child instead of waitForChild.
int runAndWait(const std::string& program, const std::function<void()>& inChild = {},
               const std::function<int(pid_t)>& wait = {});

// runShell's answer when the caller's line dropped, or a signal ended the
// visit, while the sysop's shell ran.
inline constexpr int kShellCallerGone = -2;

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
  // Runs `shell` (the KVARN_SHELL setting's program) on the sysop's terminal and waits.
  // While it waits it watches `lineFd` (the caller's line, -1: none): when
  // the line drops, or a signal ends the visit, the shell is ended with a
  // word to the sysop (an attached sysop's goes on on the sysop's side) and
  // the answer is kShellCallerGone.
  virtual int runShell(Terminal& terminal, const std::string& shell, int lineFd) = 0;
  // True when `program` is a file this process may execute.
  virtual bool canExecute(const std::string& program) = 0;
};

class RealProcess : public Process {
 public:
  int execInPlace(const std::string& program, const std::vector<std::string>& argv,
                  const EnvSettings& env) override;
  std::string ownPath() override;
  int runShell(Terminal& terminal, const std::string& shell, int lineFd) override;
  bool canExecute(const std::string& program) override;
};

// Every signal that would end the door (SIGHUP, SIGTERM, SIGINT, SIGQUIT,
// SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGVTALRM, SIGPROF) sets a flag and
// wakes the wait (a self-pipe that is a Waitable), so the door ends as on
// a lost carrier; one found ignored at the start stays ignored, but SIGHUP
// and SIGTERM. The stop signals are ignored; SIGPIPE is ignored so a broken
// line is a lost carrier. A program exec'd in the door's place gets the
// dispositions the door found.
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
