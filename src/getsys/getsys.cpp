// The reader choice and the text-format readers. Each reader only opens,
// tests the size, reads its lines and hands them to its format's parse.
#include "getsys/getsys.h"

#include <string_view>

#include "door/errors.h"
#include "door/numbers.h"
#include "dosutil/dosutil.h"
#include "getsys/callinfo.h"
#include "getsys/chain.h"
#include "getsys/doorsys.h"
#include "getsys/dorinfo.h"
#include "getsys/dropio.h"
#include "getsys/gtuser.h"
#include "getsys/sfdoors.h"
#include "getsys/userinfo.h"

namespace kv {
namespace {

// Smallest size accepted where a reader tests it; a file of exactly 12 bytes passes.
constexpr int64_t MinTextDropBytes = 12;

// The length test must come first: with a tail longer than s the unsigned subtraction would wrap
// and compare would throw. Case counts, so paths must arrive in upper case.
bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

[[noreturn]] void configurationError(Door& door) {
  drop::localBell(door);
  drop::localLine(door, "");
  drop::localLine(door, "Configuration error!  You must specify the path to one of the following:");
  drop::localLine(door, "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,");
  drop::localLine(door, "DORINFOx.DEF, SFDOORS.DAT, CHAIN.TXT, or GTUSER.BBS");
  PAUSESECS(door, 2);
  throw ProgramEnd{0};
}

// GTUSER.BBS carries no port and node: configuration lines 5 and 6 give them,
// each only when the file has a further line.
void gtUserPortAndNode(Door& door) {
  // Both reads move the configuration file on, so the items read after the drop file start two
  // lines later for this format. The floors below also cover a missing file, a zero or a negative
  // number.
  auto& cs = door.cs;
  if (door.config && !door.config->eof()) {
    cs.ComPortText = door.config->readLine();
    cs.ComPort = toInt16(val(cs.ComPortText));
    if (!door.config->eof()) cs.NodeNumber = toInt16(val(door.config->readLine()));
  }
  if (cs.ComPort < 1) cs.ComPort = 1;
  if (cs.NodeNumber < 1) cs.NodeNumber = 1;
}

}  // namespace

// Only the ending is compared, so a directory in front does not matter, and the first match wins.
// The numbers are the cases of READDROPFILE and the DropFileType values the readers here set.
int16_t dropFileKind(const std::string& p) {
  if (endsWith(p, "PCBOARD.SYS")) return 1;
  if (endsWith(p, "USERS.SYS")) return 2;
  if (endsWith(p, "DOOR.SYS")) return 3;
  if (endsWith(p, "CALLINFO.BBS")) return 4;
  if (endsWith(p, "CHAIN.TXT")) return 5;
  // "DORINFO1.DEF" is 12 characters long, so the search covers just the file name and leaves the
  // node character free. The extension is not tested.
  if (right(p, 12).find("DORINFO") != std::string::npos) return 6;
  if (endsWith(p, "SFDOORS.DAT")) return 7;
  if (endsWith(p, "USERINFO.DAT")) return 8;
  if (endsWith(p, "GTUSER.BBS")) return 9;
  return 0;
}

void READDROPFILE(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    switch (dropFileKind(cs.DropFilePath)) {
      case 1: GETPCBSYS(door); break;
      case 2: GETUSERSSYS(door); break;
      case 3: GETDOORSYS(door); break;
      case 4: GETCALLINFO(door); break;
      case 5: GETCHAIN(door); break;
      case 6: GETDORINFO(door); break;
      case 7: GETSFDOORS(door); break;
      case 8:
        // GETDOORSYS takes its path from DropFilePath, so the companion's path stands there for
        // that call and is put back before GETUSERINFO reads its own file. The order matters:
        // GETUSERINFO runs last, so its values go over those of DOOR.SYS and DropFileType ends as
        // 8, not 3.
        cs.SavedDropPath = cs.DropFilePath;
        cs.DropFilePath = drop::companionDoorSys(cs.DropFilePath);
        GETDOORSYS(door);
        cs.DropFilePath = cs.SavedDropPath;
        GETUSERINFO(door);
        break;
      case 9:
        gtUserPortAndNode(door);
        GETGTUSER(door);
        break;
      default: configurationError(door);
    }
  });
}

void GETDOORSYS(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = 3;
    auto in = door.pc.files.openText(cs.DropFilePath);
    if (drop::shorterThan(door, cs.DropFilePath, MinTextDropBytes))
      drop::errorReading(door, cs.DropFilePath, -1, 3);
    // Asks for all 52 lines, whereas the other text readers stop at the end of the file and leave
    // missing lines to their parse.
    parseDoorSys(drop::readLines(in, DoorSysLineCount), cs, door.kept.doorSys);
  });
}

void GETCALLINFO(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = 4;
    auto in = door.pc.files.openText(cs.DropFilePath);
    if (drop::shorterThan(door, cs.DropFilePath, MinTextDropBytes))
      drop::errorReading(door, cs.DropFilePath, 12, 3);
    parseCallInfo(drop::readUpTo(in, CallInfoLineCount), cs, door.kept.callInfo);
  });
}

// Has no size test: an empty file reaches parseChain as an empty list.
void GETCHAIN(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = 5;
    auto in = door.pc.files.openText(cs.DropFilePath);
    parseChain(drop::readUpTo(in, ChainLineCount), cs);
  });
}

void GETDORINFO(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = 6;
    auto in = door.pc.files.openText(cs.DropFilePath);
    if (drop::shorterThan(door, cs.DropFilePath, MinTextDropBytes))
      drop::errorReading(door, cs.DropFilePath, 12, 0);
    // The clock is read here and handed in, so the parse itself depends on nothing but its
    // arguments.
    parseDorInfo(drop::readUpTo(in, DorInfoLineCount), door.pc.clock.now(), cs, door.kept.dorInfo);
  });
}

void GETSFDOORS(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = 7;
    auto in = door.pc.files.openText(cs.DropFilePath);
    parseSfDoors(drop::readUpTo(in, SfDoorsLineCount), door.pc.clock.now(), cs, door.kept.sfDoors);
  });
}

void GETUSERINFO(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = 8;
    auto in = door.pc.files.openText(cs.DropFilePath);
    parseUserInfo(drop::readUpTo(in, UserInfoLineCount), cs);
  });
}

void GETGTUSER(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = 9;
    auto in = door.pc.files.openText(cs.DropFilePath);
    // Only the first line of the file is read; port and node were set beforehand by
    // gtUserPortAndNode.
    parseGtUser(in.readLine(), door.pc.clock.now(), cs);
  });
}

}  // namespace kv
