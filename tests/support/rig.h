// A whole door on the fake platform: virtual clock, scripted caller line and
// sysop keyboard, the real screen and console models, real files in a
// temporary directory. A scenario of minutes runs in milliseconds.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/comport.h"
#include "pc/console.h"
#include "pc/env.h"
#include "pc/files.h"
#include "pc/process.h"
#include "pc/screen.h"
#include "pc/terminal.h"
#include "pc/wait.h"
#include "run/door.h"
#include "support/fakes.h"
#include "support/tempdir.h"

namespace kvtest {

class Rig {
 public:
  // Starts the virtual clock at the given local time.
  explicit Rig(pc::LocalTime start = {1994, 12, 21, 14, 2, 33, 0});

  TempDir dir;  // the door's current directory
  pc::FakeClock clock;
  pc::FakeEnv env;
  pc::Settings settings;  // read from env; setEnv reads them again
  pc::FaultFiles files;
  pc::Screen screen;
  pc::Console console;
  pc::FakeTerminal terminal;
  pc::FakeWait wait;
  pc::FakeProcess process;
  pc::FakeComPort line;            // the caller's line; every OPENCOM talks to it
  int opens = 0;                   // OPENCOM calls that reached the platform
  std::vector<int64_t> openTimes;  // the virtual time of each of them
  bool opensFail = false;          // OPENCOM's device cannot be opened (a gone pseudo-terminal)
  bool hangup = false;             // SIGHUP/SIGTERM as the door sees it
  kv::Platform platform;
  std::unique_ptr<kv::Door> door;

  // Sets a variable of the fake environment and reads the settings again,
  // as the program's start does.
  void setEnv(const std::string& name, const std::string& value) {
    env.vars[name] = value;
    settings = pc::Settings::read(env);
  }

  // Milliseconds of virtual time from now.
  int64_t at(int64_t msFromNow) { return clock.monotonicMs() + msFromNow; }
  // The caller types text at a virtual time (ms from now).
  void callerTypes(int64_t msFromNow, const std::string& text) {
    line.arriveAt(at(msFromNow), text);
  }
  // The sysop presses a key at a virtual time (ms from now).
  void sysopPresses(int64_t msFromNow, const std::string& key) {
    terminal.pressAt(at(msFromNow), key);
  }

  // A door with a remote caller on an open fake line (AnsiDetected and
  // AnsiMode -1, DisplayOn -1, cursor 1,1), no drop file read.
  kv::Door& remoteDoor();
  // The same with a local caller (LocalMode 1).
  kv::Door& localDoor();

  // The text of screen row r (80 characters, cp437 bytes).
  std::string row(int r) const;
  // Writes a file in the door directory.
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
};

// Runs body and returns the exit code when it ends the program
// (ProgramEnd); fails the test when it returns or hands over.
int runToEnd(const std::function<void()>& body);

}  // namespace kvtest
