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

// The DOS keys the door knows, each spelled once by its scan code: as a key
// string (a 0, then the scan code, as INKEY$ gives it) and as the number
// KEYCODE makes of that string (extendedCode).
namespace scan {
inline constexpr char Up = 'H', Down = 'P', Left = 'K', Right = 'M', Home = 'G';
inline constexpr char F1 = ';', F3 = '=', F4 = '>', F5 = '?', F7 = 'A', F8 = 'B', F9 = 'C',
                      F10 = 'D';
inline constexpr char AltX = '-', AltN = '1';
}  // namespace scan
constexpr int16_t extendedCode(char scan) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(scan) << 8));
}
namespace key {
inline const std::string Up{'\0', scan::Up}, Down{'\0', scan::Down}, Left{'\0', scan::Left},
    Right{'\0', scan::Right}, Home{'\0', scan::Home};
inline const std::string F1{'\0', scan::F1}, F3{'\0', scan::F3}, F4{'\0', scan::F4},
    F5{'\0', scan::F5}, F7{'\0', scan::F7}, F8{'\0', scan::F8}, F9{'\0', scan::F9},
    F10{'\0', scan::F10};
inline const std::string AltX{'\0', scan::AltX}, AltN{'\0', scan::AltN};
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
  // here. Returns the shell's exit status, or kShellCallerGone (pc/process.h)
  // when `lineFd` (the caller's line) dropped or a signal came meanwhile.
  virtual std::optional<int> runShellElsewhere(int lineFd = -1) {
    (void)lineFd;
    return std::nullopt;
  }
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
