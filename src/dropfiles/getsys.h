// The drop-file readers.
#pragma once
#include "run/door.h"
#include "run/dropkind.h"

namespace kv {

// Each sets DropFileType to its kind before it opens its file. The choice
// among them is putsys/dropkinds.h.
void GETPCBSYS(Door& door);
void GETUSERSSYS(Door& door);
void GETDOORSYS(Door& door);
void GETCALLINFO(Door& door);
void GETCHAIN(Door& door);
void GETDORINFO(Door& door);
void GETSFDOORS(Door& door);
void GETUSERINFO(Door& door);
void GETGTUSER(Door& door);
void GETDOOR32SYS(Door& door);

}  // namespace kv
