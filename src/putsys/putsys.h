// The writer choice and the drop-file writers.
#pragma once
#include "door/door.h"

namespace kv {

// Writes the drop file back with the writer for DropFileType (door end).
void WRITEDROPFILE(Door& door);

void PUTPCBSYS(Door& door);
void PUTUSERSSYS(Door& door);
void PUTDOORSYS(Door& door);
void PUTCALLINFO(Door& door);
void PUTDORINFO(Door& door);
void PUTSFDOORS(Door& door);

}  // namespace kv
