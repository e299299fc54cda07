// The one table of drop-file kinds, and the two choices that walk it.
#include "dropfiles/dropkinds.h"

#include <array>
#include <string_view>

#include "dropfiles/door32.h"
#include "dropfiles/dropio.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "run/dosutil.h"
#include "run/errors.h"
#include "run/numbers.h"

namespace kv {
namespace {

// How a kind's name is found at the end of the path.
enum class NameMatch {
  Ending,        // the path ends with the name
  InLastTwelve,  // the name stands anywhere in the path's last 12 characters
};

struct KindRow {
  DropKind kind;
  std::string_view name;
  NameMatch match;
  void (*reader)(Door&);
  void (*writer)(Door&);  // nullptr: read only, the board keeps its own file
  int16_t logoffExitCode;
};

// GTUSER.BBS carries no port and node: configuration lines 5 and 6 give them,
// each only when the file has a further line.
void readGtUser(Door& door) {
  auto& cs = door.cs;
  if (door.config && !door.config->eof()) {
    cs.ComPortText = door.config->readLine();
    cs.ComPort = toInt16(val(cs.ComPortText));
    if (!door.config->eof()) cs.NodeNumber = toInt16(val(door.config->readLine()));
  }
  if (cs.ComPort < 1) cs.ComPort = 1;
  if (cs.NodeNumber < 1) cs.NodeNumber = 1;
  GETGTUSER(door);
}

// USERINFO.DAT refines its companion DOOR.SYS, which is read first and is
// the file that goes back; USERINFO.DAT itself stays as it is.
void readUserInfo(Door& door) {
  GETDOORSYS(door, drop::companionDoorSys(door.cs.DropFilePath));
  GETUSERINFO(door);
}

void writeUserInfo(Door& door) { PUTDOORSYS(door, drop::companionDoorSys(door.cs.DropFilePath)); }

// In the order the names are tested; the first match wins, so a DOOR.SYS in
// a directory named DORINFO is a DOOR.SYS.
// clang-format off
constexpr std::array<KindRow, 10> kKinds{{
    {DropKind::PcbSys,   "PCBOARD.SYS",  NameMatch::Ending,       GETPCBSYS,    PUTPCBSYS,     62},
    {DropKind::UsersSys, "USERS.SYS",    NameMatch::Ending,       GETUSERSSYS,  PUTUSERSSYS,   62},
    {DropKind::DoorSys,  "DOOR.SYS",     NameMatch::Ending,       GETDOORSYS,   PUTDOORSYS,    62},
    {DropKind::CallInfo, "CALLINFO.BBS", NameMatch::Ending,       GETCALLINFO,  PUTCALLINFO,   1},
    {DropKind::Chain,    "CHAIN.TXT",    NameMatch::Ending,       GETCHAIN,     nullptr,       62},
    {DropKind::DorInfo,  "DORINFO",      NameMatch::InLastTwelve, GETDORINFO,   PUTDORINFO,    62},
    {DropKind::SfDoors,  "SFDOORS.DAT",  NameMatch::Ending,       GETSFDOORS,   PUTSFDOORS,    62},
    {DropKind::UserInfo, "USERINFO.DAT", NameMatch::Ending,       readUserInfo, writeUserInfo, 1},
    {DropKind::GtUser,   "GTUSER.BBS",   NameMatch::Ending,       readGtUser,   nullptr,       62},
    {DropKind::Door32Sys, Door32Name,    NameMatch::Ending,       GETDOOR32SYS, nullptr,       62},
}};
// clang-format on

bool nameMatches(const KindRow& k, std::string_view path) {
  if (k.match == NameMatch::InLastTwelve) return right(path, 12).find(k.name) != std::string::npos;
  return path.size() >= k.name.size() && path.substr(path.size() - k.name.size()) == k.name;
}

const KindRow* rowOf(int16_t dropFileType) {
  for (const KindRow& k : kKinds)
    if (number(k.kind) == dropFileType) return &k;
  return nullptr;
}

[[noreturn]] void configurationError(Door& door) {
  drop::localBell(door);
  drop::localLine(door, "");
  drop::localLine(door, "Configuration error!  You must specify the path to one of the following:");
  drop::localLine(door, "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,");
  drop::localLine(door, "DORINFOx.DEF, SFDOORS.DAT, CHAIN.TXT, or GTUSER.BBS");
  PAUSESECS(door, 2);
  throw ProgramEnd{
      0, "configuration line 1 names no drop file the door reads: " + door.cs.DropFilePath};
}

}  // namespace

DropKind dropFileKind(const std::string& upperPath) {
  for (const KindRow& k : kKinds)
    if (nameMatches(k, upperPath)) return k.kind;
  return DropKind::None;
}

void READDROPFILE(Door& door) {
  trapped(door, Module::Getsys, [&] {
    const KindRow* k = rowOf(number(dropFileKind(door.cs.DropFilePath)));
    if (!k) configurationError(door);
    k->reader(door);
  });
}

void WRITEDROPFILE(Door& door) {
  trapped(door, Module::Putsys, [&] {
    const KindRow* k = rowOf(door.cs.DropFileType);
    if (!k) {
      // No reader ran: nothing to write; the door end goes on.
      drop::localBell(door);
      drop::localLine(door, "Error writing System File!!");
      PAUSESECS(door, 4);
      return;
    }
    if (k->writer) k->writer(door);
  });
}

int16_t logoffExitCode(int16_t dropFileType) {
  const KindRow* k = rowOf(dropFileType);
  return k ? k->logoffExitCode : 62;
}

}  // namespace kv
