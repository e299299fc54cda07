// How procedures that never return leave: by exception, caught once in main.
// Run-time errors are pc::DosError; each trapped module's public procedures
// run their body inside their module's trap (trapped()), so the innermost
// running module reports, as on the original.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/error.h"

namespace kv {

struct Door;

// The program ends with this exit code (DOOREND, ERRORREPORT, the early ends).
struct ProgramEnd {
  int exitCode = 0;
  // Why, when it is no visit's own end (a configuration, drop file, setting
  // or error that stopped the door, a caller sent back): the sysop reads it
  // on stderr when no console shows it, and in LINTEL.ERR.
  std::string why = {};
  // The why goes to LINTEL.ERR too (a failure, not a caller sent back).
  bool logged = true;
};

// The door replaces itself by a retrieval program; main execs after every
// destructor ran and the sysop's terminal was restored.
struct HandOver {
  std::string program;  // Linux path of the program file
  std::vector<std::string> argv;
  // Settings over the door's environment for the program.
  std::vector<std::pair<std::string, std::string>> env;
  // The work files this hand-over wrote, with their lines as they were
  // before (nullopt: there was none), so a program that cannot start leaves
  // the visit as it found it.
  std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> before;
};

enum class Module { Lintel, Display, Boxit, Lines, Clreol, Getsys, Putsys };

// The module error trap: reports the error (ERRORREPORT) and ends the program.
[[noreturn]] void moduleTrap(Door& door, Module module, const pc::DosError& e);

// Shows the error on the sysop's screen, appends its line to LINTEL.ERR and
// ends the program.
[[noreturn]] void ERRORREPORT(Door& door, int16_t& number, int32_t& line);

// The message ERRORREPORT shows for an error number.
const char* errorMessage(int16_t number);

// Runs body inside the module's trap.
template <class F>
decltype(auto) trapped(Door& door, Module module, F&& body) {
  try {
    return body();
  } catch (const pc::DosError& e) {
    moduleTrap(door, module, e);
  }
}

}  // namespace kv
