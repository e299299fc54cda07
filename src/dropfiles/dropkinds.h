// The drop-file kinds: which name means which kind, which reader fills the
// caller state at the start and which writer gives the board its file back
// at the door end. One table (dropkinds.cpp) holds all of it; it sits here,
// above both getsys and putsys, because it names the readers and the writers.
#pragma once
#include <cstdint>
#include <string>

#include "run/door.h"
#include "run/dropkind.h"

namespace kv {

// The kind a path names by its ending (the name tests in the table's order,
// the first match wins); DropKind::None for none. The path is upper-cased.
DropKind dropFileKind(const std::string& upperPath);

// Chooses the reader by the ending of DropFilePath and runs it (configuration
// file #1 open; GTUSER.BBS reads lines 5 and 6 from it). A name of no known
// kind shows the configuration error and ends the program.
void READDROPFILE(Door& door);

// Writes the drop file back with the writer for DropFileType (door end).
void WRITEDROPFILE(Door& door);

// The exit code a log-off gives the board for this kind.
int16_t logoffExitCode(int16_t dropFileType);

}  // namespace kv
