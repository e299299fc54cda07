// `kvarn --attach [DOORDIR]`: the sysop's terminal attached to the console
// of the door running in DOORDIR (default: the current directory).
//
// The terminal goes into raw mode; what the door draws is written to it and
// every key goes to the door as the sysop's keyboard, except Ctrl-] (byte
// 29, a key the door never uses), which detaches. When the door asks for the
// shell (F5), the sysop's own shell runs here, on this terminal, and the
// door waits for it. The terminal is put back on every way out.
#pragma once
#include <string>
#include <vector>

#include "pc/settings.h"

namespace pc {

inline constexpr char kDetachKey = 0x1d;  // Ctrl-]

// `args`: what follows --attach on the command line. Returns the exit code:
// 0 after a detach or the door's end, 1 when there is no door to attach to
// or the door refused, 2 for a usage error.
int runAttachClient(const std::vector<std::string>& args, const Settings& settings);

}  // namespace pc
