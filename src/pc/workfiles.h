// The names of the door directory's work files. The door and the cleaner
// share these names and no code.
#pragma once

#include "pc/visitlock.h"

namespace pc::workfiles {

inline constexpr const char* kMarker = "NODEIN.NOW";       // the visit's marker
inline constexpr const char* kLock = kvmodule::kLockName;  // the visit's lock
inline constexpr const char* kTime = "TIME";               // the visit's minutes so far
inline constexpr const char* kVisitRecord = "KVVISIT";     // the door's record beside TIME
inline constexpr const char* kModuleList = "FILES";        // the retrieval programs' files
inline constexpr const char* kTapePath = "TAPEPATH";       // the volume the programs used
inline constexpr const char* kActivityLog = "KVDOOR.LOG";
inline constexpr const char* kErrorLog = "LINTEL.ERR";

// The drop files' names as DOS patterns, one for each kind the door reads
// (a test holds it to the door's table of kinds); the cleaner never deletes
// one, and a file whose first line ends in one is a configuration.
inline constexpr const char* kDropFiles[] = {
    "PCBOARD.SYS",  "USERS.SYS",   "DOOR.SYS",     "CALLINFO.BBS", "CHAIN.TXT",
    "DORINFO*.DEF", "SFDOORS.DAT", "USERINFO.DAT", "GTUSER.BBS",   "DOOR32.SYS"};

}  // namespace pc::workfiles
