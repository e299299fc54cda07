// The door's settings: every environment variable it reads, read once at the
// start (Settings::read) and held by the platform. Nothing else in the door
// reads the environment; what a program the door starts must be told is
// written on its way out (the hand-over's variables).
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/env.h"

namespace pc {

// The sysop's shell (F5) is only what KVARN_SHELL names: a board's
// pseudo-terminal on stdio looks exactly like a sysop's terminal, so the
// door cannot tell who presses F5, and the shell must be asked for.
struct ShellSetting {
  std::string program;  // the shell's full path; "" when the shell is not enabled
  std::string why;      // when not enabled: what the sysop's screen says
};
// The one rule for a shell setting: a full path, never a name looked up in
// the current directory.
ShellSetting shellSetting(std::string_view value);

// KVARN_CHARSET: "cp437", "utf8" or "auto" in any case (unset or empty is
// auto); nullopt for anything else.
enum class CharsetSetting { Cp437, Utf8, Auto };
std::optional<CharsetSetting> charsetSetting(std::string_view value);

// The KVARN_COMn value as the door takes it: blanks around it trimmed, and
// the keywords in any case ("STDIO" is "stdio", "FD:5" is "fd:5"), as the
// door's other settings are. "" when empty (the default device).
std::string comSetting(std::string_view value);

// A value the door cannot use, worded once; raised where the setting is
// first needed (OPENCOM for the line's settings) as a run-time error 68.
struct SettingProblem {
  std::string name;  // the variable
  std::string text;  // "NAME=value: why"
};

struct Settings {
  // KVARN_COM1 .. KVARN_COM4: the device behind each port, as comSetting
  // takes it ("" when unset or empty: the default device).
  std::array<std::string, 4> com;
  // KVARN_COM1 was decided by the start-up (a DOOR32.SYS caller's line), not
  // given: the module programs are told it.
  bool com1Decided = false;
  std::string telnet;                             // KVARN_TELNET as given (telnetWanted reads it)
  CharsetSetting charset = CharsetSetting::Auto;  // KVARN_CHARSET
  std::optional<std::string> console;             // KVARN_CONSOLE
  ShellSetting shell;                             // KVARN_SHELL
  std::optional<std::string> door;                // KVARN_DOOR, when the sysop set it
  std::optional<std::string> lockFd;  // KVARN_LOCK_FD: the visit's lock a hand-over passed on
  // KVARN_DRIVE_A .. KVARN_DRIVE_Z (the upper-case name, else the lower):
  // the directory of each drive letter, "" when none.
  std::array<std::string, 26> drives;
  std::string irq;               // IRQ, for a command line's /%IRQ%
  std::string pcbDrive, pcbDir;  // PCBDRIVE, PCBDIR: configuration line 1's tokens
  std::string pcbDat;            // PCBDAT: where PCBOARD.DAT is
  std::string term;              // TERM, the sysop terminal's type
  // The attach client's fall-back shell: SHELL when it is a full path.
  ShellSetting loginShell;
  // The retrieval service's: KVTAPE_CATALOGUE (the catalogue's path), and
  // KVTAPE_MAX_MB and KVTAPE_MAX_RATIO as given (the restore reads them).
  std::optional<std::string> tapeCatalogue;
  std::string tapeMaxMb, tapeMaxRatio;
  std::vector<SettingProblem> problems;

  static Settings read(const Env& env);

  // The value behind COMn (1-4); "" for a port out of range.
  const std::string& comValue(int port) const;
  // The directory of a drive letter (either case); "" when not set.
  const std::string& drive(char letter) const;
  // The problem with a variable, when it has one.
  const SettingProblem* problem(std::string_view name) const;
  // The start-up settled the caller's line (DOOR32.SYS): COM1 is `value`.
  void decideCom1(const std::string& value);
};

}  // namespace pc
