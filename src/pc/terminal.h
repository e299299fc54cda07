// The sysop's monitor and keyboard.
//
// show() draws the screen model on the sysop's terminal, sending only the
// cells that changed since the last call, and rings its bell for each bell
// the screen counted since. readKey() never waits and returns
// one key as a DOS key string: a character for an ordinary key, character 0
// and the scan code for an extended key (Up "\0H", F1 "\0;" ... F10 "\0D",
// Alt-X "\0-", Alt-N "\0" + char(49)); "" when no key waits.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pc/clock.h"
#include "pc/screen.h"
#include "pc/settings.h"
#include "pc/wait.h"

namespace pc {

namespace key {
inline const std::string Up("\0H", 2), Down("\0P", 2), Left("\0K", 2), Right("\0M", 2);
inline const std::string Home("\0G", 2);
inline const std::string F1("\0;", 2), F3("\0=", 2), F4("\0>", 2), F5("\0?", 2);
inline const std::string F7("\0A", 2), F8("\0B", 2), F9("\0C", 2), F10("\0D", 2);
inline const std::string AltX("\0-", 2), AltN("\0\x31", 2);
inline const std::string Esc("\x1b"), Enter("\r"), Backspace("\b");
}  // namespace key

class Terminal : public Waitable {
 public:
  virtual void show(const Screen& screen) = 0;
  virtual std::string readKey() = 0;
  // Gives the terminal back to the shell (or an exec'd program) and takes it again.
  virtual void suspend() = 0;
  virtual void resume() = 0;
  // Puts the terminal back as it was found, with the last picture drawn left
  // readable on it (why the door ended); safe to call more than once.
  virtual void restore() = 0;
  virtual bool headless() const = 0;
  // The other side reported a new size (a terminal that is not a device here).
  virtual void resize(int rows, int cols) {}
  // Once, when the terminal is found smaller than the 80x25 screen: what it
  // cannot show, for the door to log (the terminal shows it for a while
  // itself). "" otherwise.
  virtual std::string takeSizeNote() { return ""; }
  // Runs the sysop's shell where the sysop is, when that is not this
  // process's terminal (an attached sysop); nullopt when the shell is to run
  // here. Returns the shell's exit status.
  virtual std::optional<int> runShellElsewhere() { return std::nullopt; }
};

// No sysop terminal: draws nothing, no keys.
class HeadlessTerminal : public Terminal {
 public:
  void show(const Screen&) override {}
  std::string readKey() override { return ""; }
  void suspend() override {}
  void resume() override {}
  void restore() override {}
  bool headless() const override { return true; }
  int waitFd() const override { return -1; }
  void pump() override {}
};

// The sysop's screen with ncurses on a terminal device (or the door's own
// stdin/stdout when `device` is empty), of the `type` TERM names. Restored
// on every way out.
std::unique_ptr<Terminal> openNcursesTerminal(const std::string& device, const std::string& type);

// The same console on a terminal elsewhere: ncurses writes the frames into
// `out` and reads the keys from `in` (both stay the caller's to close, after
// the terminal is gone), for a terminal of `type` with `rows` x `cols`.
// Throws DosError when ncurses does not know the type.
std::unique_ptr<Terminal> openNcursesTerminalOn(FILE* in, FILE* out, const std::string& type,
                                                int rows, int cols);

// KVARN_CONSOLE: "none" = headless; a device path = that terminal. Default:
// the door's own stdin/stdout when they are a terminal and no KVARN_COMn is
// "stdio" (stdio then belongs to callers); headless otherwise. When that
// default terminal cannot be drawn on (no terminfo entry for TERM), the door
// runs headless and `why` (when given) says why.
std::unique_ptr<Terminal> makeTerminal(const Settings& settings, std::string* why = nullptr);

}  // namespace pc
