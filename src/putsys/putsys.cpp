// The writer choice and the text-format writers. Each writer only asks its
// format for the lines and replaces the file with them atomically: a write
// that fails leaves the board's old file as it was.
#include "putsys/putsys.h"

#include "door/errors.h"
#include "dosutil/dosutil.h"
#include "getsys/callinfo.h"
#include "getsys/doorsys.h"
#include "getsys/dorinfo.h"
#include "getsys/dropio.h"
#include "getsys/sfdoors.h"

namespace kv {

void WRITEDROPFILE(Door& door) {
  trapped(door, Module::Putsys, [&] {
    auto& cs = door.cs;
    switch (cs.DropFileType) {
      case 1: PUTPCBSYS(door); break;
      case 2: PUTUSERSSYS(door); break;
      case 3: PUTDOORSYS(door); break;
      case 4: PUTCALLINFO(door); break;
      case 6: PUTDORINFO(door); break;
      case 7: PUTSFDOORS(door); break;
      case 5:
      case 9: break;  // read only: the board keeps its own file
      case 8:
        // USERINFO.DAT stays as it is; its companion DOOR.SYS goes back.
        cs.SavedDropPath = cs.DropFilePath;
        cs.DropFilePath = drop::companionDoorSys(cs.DropFilePath);
        PUTDOORSYS(door);
        cs.DropFilePath = cs.SavedDropPath;
        break;
      default:
        // No reader ran: nothing to write; the door end goes on.
        drop::localBell(door);
        drop::localLine(door, "Error writing System File!!");
        PAUSESECS(door, 4);
    }
  });
}

void PUTDOORSYS(Door& door) {
  trapped(door, Module::Putsys, [&] {
    door.pc.files.replaceText(door.cs.DropFilePath, serialiseDoorSys(door.cs, door.kept.doorSys));
  });
}

void PUTCALLINFO(Door& door) {
  trapped(door, Module::Putsys, [&] {
    door.pc.files.replaceText(door.cs.DropFilePath, serialiseCallInfo(door.cs, door.kept.callInfo));
  });
}

void PUTDORINFO(Door& door) {
  trapped(door, Module::Putsys, [&] {
    door.pc.files.replaceText(door.cs.DropFilePath, serialiseDorInfo(door.cs, door.kept.dorInfo));
  });
}

void PUTSFDOORS(Door& door) {
  trapped(door, Module::Putsys, [&] {
    door.pc.files.replaceText(door.cs.DropFilePath, serialiseSfDoors(door.cs, door.kept.sfDoors));
  });
}

}  // namespace kv
