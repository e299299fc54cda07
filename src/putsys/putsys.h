// The drop-file writers. The choice among them is dropkinds.h.
#pragma once
#include "door/door.h"
#include "putsys/dropkinds.h"

namespace kv {

void PUTPCBSYS(Door& door);
void PUTUSERSSYS(Door& door);
void PUTDOORSYS(Door& door);
void PUTCALLINFO(Door& door);
void PUTDORINFO(Door& door);
void PUTSFDOORS(Door& door);

}  // namespace kv
