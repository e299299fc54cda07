// The drop-file readers.
#pragma once
#include "run/door.h"
#include "run/dropkind.h"

namespace kv {

// Each sets DropFileType to its kind before it opens its file. The choice
// among them is dropfiles/dropkinds.h.
void GETPCBSYS(Door& door);
void GETUSERSSYS(Door& door);
void GETDOORSYS(Door& door);
// The DOOR.SYS at `upperPath` (a DropFilePath-like path): USERINFO.DAT's companion.
void GETDOORSYS(Door& door, const std::string& upperPath);
void GETCALLINFO(Door& door);
void GETCHAIN(Door& door);
void GETDORINFO(Door& door);
void GETSFDOORS(Door& door);
void GETUSERINFO(Door& door);
void GETGTUSER(Door& door);
void GETDOOR32SYS(Door& door);

}  // namespace kv
