/*
 * Small helpers shared by the drop-file readers: a size test, two ways of reading lines, the
 * companion path and the local error exit.
 */
#include "getsys/dropio.h"

#include "door/errors.h"
#include "door/numbers.h"
#include "dosutil/dosutil.h"

namespace kv::drop {

bool shorterThan(Door& door, const std::string& path, int64_t bytes) {
  return door.pc.files.size(path) < bytes;
}

// Has no end-of-file test, unlike readUpTo: a normal return always holds exactly count lines.
std::vector<std::string> readLines(pc::TextReader& in, size_t count) {
  std::vector<std::string> lines;
  lines.reserve(count);
  for (size_t i = 0; i < count; ++i) lines.push_back(in.readLine());
  return lines;
}

std::vector<std::string> readUpTo(pc::TextReader& in, size_t count) {
  std::vector<std::string> lines;
  while (lines.size() < count && !in.eof()) lines.push_back(in.readLine());
  return lines;
}

// Cuts the 12 characters of "USERINFO.DAT": C:\BBS\USERINFO.DAT gives C:\BBS\DOOR.SYS.
std::string companionDoorSys(const std::string& userInfoPath) {
  return left(userInfoPath, userInfoPath.size() >= 12 ? userInfoPath.size() - 12 : 0) + "DOOR.SYS";
}

void localBell(Door& door) { door.pc.console.write("\a"); }
void localLine(Door& door, const std::string& text) { door.pc.console.write(text + "\r\n"); }

// Never returns, so callers need no return after it; a negative fore keeps the current colour.
void errorReading(Door& door, const std::string& what, int16_t fore, int16_t pauseSecs) {
  localBell(door);
  if (fore >= 0) door.pc.console.setColor(fore, 0);
  localLine(door, "Error reading " + what);
  if (pauseSecs > 0) PAUSESECS(door, pauseSecs);
  door.pc.terminal.show(door.pc.screen);
  throw ProgramEnd{0};
}

}  // namespace kv::drop
