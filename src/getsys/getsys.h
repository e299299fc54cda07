// The reader choice and the drop-file readers.
#pragma once
#include "door/door.h"

namespace kv {

// Chooses the reader by the ending of DropFilePath and runs it (configuration
// file #1 open; kind 9 reads lines 5 and 6 from it).
void READDROPFILE(Door& door);
// The drop-file kind a path names, 0 for none (the name tests in order).
int16_t dropFileKind(const std::string& upperPath);

void GETPCBSYS(Door& door);
void GETUSERSSYS(Door& door);
void GETDOORSYS(Door& door);
void GETCALLINFO(Door& door);
void GETCHAIN(Door& door);
void GETDORINFO(Door& door);
void GETSFDOORS(Door& door);
void GETUSERINFO(Door& door);
void GETGTUSER(Door& door);

}  // namespace kv
