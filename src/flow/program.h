// A program of the visit on Linux: the door, and the retrieval programs it
// hands the caller to. Builds the platform (clock, files, screen, console,
// the sysop's terminal and kvarn --attach, the wait, signals, the caller's
// line as the settings say), runs the flow, and carries out the way it
// ended: an exit code, or exec of the next program. The sysop's terminal is
// put back on every way out.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "pc/settings.h"
#include "run/door.h"
#include "run/errors.h"

namespace kv {

struct ProgramFlow {
  std::string name;  // on stderr: "kvarn: ..."
  // The flow: ends by throwing ProgramEnd or HandOver.
  std::function<void(Door&)> run;
  // Takes the visit back when the program of a hand-over would not start
  // (the DOS error number of why); ends as run does.
  std::function<void(Door&, const HandOver&, int)> resume;
};

// settings: read once by the program; args: its argv as the board (or the
// door) gave it.
int runProgram(pc::Settings& settings, const std::vector<std::string>& args,
               const ProgramFlow& flow);

}  // namespace kv
