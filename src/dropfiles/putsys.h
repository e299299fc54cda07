// The drop-file writers. The choice among them is dropkinds.h.
#pragma once
#include "dropfiles/dropkinds.h"
#include "run/door.h"

namespace kv {

void PUTPCBSYS(Door& door);
void PUTUSERSSYS(Door& door);
void PUTDOORSYS(Door& door);
// The DOOR.SYS at `upperPath`: USERINFO.DAT's companion.
void PUTDOORSYS(Door& door, const std::string& upperPath);
void PUTCALLINFO(Door& door);
void PUTDORINFO(Door& door);
void PUTSFDOORS(Door& door);

}  // namespace kv
