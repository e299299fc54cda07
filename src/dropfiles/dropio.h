// The file side of the text drop files, shared by the readers and writers:
// opening, the size test, reading lines, and the "Error reading" road.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/door.h"

namespace kv::drop {

// True when the file is shorter than `bytes` (the readers' size test).
bool shorterThan(Door& door, const std::string& path, int64_t bytes);

// Exactly `count` lines; a file with fewer is Input Past End (62).
std::vector<std::string> readLines(pc::TextReader& in, size_t count);
// Up to `count` lines, stopping early at the end of the file.
std::vector<std::string> readUpTo(pc::TextReader& in, size_t count);

// A text drop file shorter than this cannot be read (the size test).
inline constexpr int64_t MinTextDropBytes = 12;

// The configuration file's path on the command line as the start-up takes
// it: upper-cased, leading blanks gone, up to the first blank, trimmed.
std::string configurationPath(std::string_view commandLine);

// Configuration line 1 as the start-up prepares DropFilePath: trimmed,
// upper-cased for the name tests, then "%PCBDRIVE%" and "%PCBDIR%" replaced
// once each by their environment values as given. `spelling` is the same
// path with the board's own letters, which is what gets opened.
struct PreparedDropPath {
  std::string upper;
  std::string spelling;
};
PreparedDropPath prepareDropPath(std::string_view line, const pc::Settings& settings);

// The board's spelling of a drop-file path: upper(spelling) itself gives
// `spelling`; a path the door derived from it by replacing its name (or the
// end of it) gets the board's letters up to where the two differ, then the
// door's name, in lower case when the part it replaces was. Any other path,
// or no spelling, is returned as it is.
std::string spelledLike(const std::string& spelling, const std::string& upperPath);

// The Linux file the door opens for a drop-file path (DropFilePath or one
// derived from it): the board's spelling first, then the name without
// regard to case. The first answer is kept, so the writer writes the file
// the reader read.
std::string dropFile(Door& door, const std::string& upperPath);

// The DOOR.SYS next to a USERINFO.DAT: the path with its last 12
// characters replaced.
std::string companionDoorSys(const std::string& userInfoPath);

// On the local screen only: the bell, then the text and a line end.
void localBell(Door& door);
void localLine(Door& door, const std::string& text);

// An unreadable drop file: bell, "Error reading " and `what` on the local
// screen (in `fore` on black, or the colour as it is when fore < 0), a pause
// of `pauseSecs`, and the program ends with exit code 0.
[[noreturn]] void errorReading(Door& door, const std::string& what, int16_t fore,
                               int16_t pauseSecs);

}  // namespace kv::drop
