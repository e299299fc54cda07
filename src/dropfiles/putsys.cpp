// The text-format writers. Each writer only asks its
// format for the lines and replaces the file with them atomically: a write
// that fails leaves the board's old file as it was.
#include "dropfiles/putsys.h"

#include "dropfiles/callinfo.h"
#include "dropfiles/doorsys.h"
#include "dropfiles/dorinfo.h"
#include "dropfiles/dropio.h"
#include "dropfiles/sfdoors.h"
#include "run/errors.h"

namespace kv {

void PUTDOORSYS(Door& door) { PUTDOORSYS(door, door.cs.DropFilePath); }

void PUTDOORSYS(Door& door, const std::string& upperPath) {
  trapped(door, Module::Putsys, [&] {
    door.pc.files.replaceText(drop::dropFile(door, upperPath),
                              serialiseDoorSys(door.cs, door.kept.doorSys));
  });
}

void PUTCALLINFO(Door& door) {
  trapped(door, Module::Putsys, [&] {
    door.pc.files.replaceText(drop::dropFile(door, door.cs.DropFilePath),
                              serialiseCallInfo(door.cs, door.kept.callInfo));
  });
}

void PUTDORINFO(Door& door) {
  trapped(door, Module::Putsys, [&] {
    door.pc.files.replaceText(drop::dropFile(door, door.cs.DropFilePath),
                              serialiseDorInfo(door.cs, door.kept.dorInfo));
  });
}

void PUTSFDOORS(Door& door) {
  trapped(door, Module::Putsys, [&] {
    door.pc.files.replaceText(drop::dropFile(door, door.cs.DropFilePath),
                              serialiseSfDoors(door.cs, door.kept.sfDoors));
  });
}

}  // namespace kv
