// Putting a terminal's modes back on the way out (the caller's line, the
// attached sysop's terminal): a terminal left raw is unusable for whoever
// gets it next.
#pragma once
#include <termios.h>

#include <string>

namespace pc {

// Sets `modes` on `fd` at once (TCSANOW: never waits for output to drain)
// and reads them back, since tcsetattr succeeds when any one change took;
// tries again once when they did not all take. "" when they did, else why
// not.
std::string putModesBack(int fd, const termios& modes);

}  // namespace pc
