// The text-format readers. Each reader only opens,
// tests the size, reads its lines and hands them to its format's parse.
#include "dropfiles/getsys.h"

#include "dropfiles/callinfo.h"
#include "dropfiles/chain.h"
#include "dropfiles/door32.h"
#include "dropfiles/doorsys.h"
#include "dropfiles/dorinfo.h"
#include "dropfiles/dropio.h"
#include "dropfiles/gtuser.h"
#include "dropfiles/sfdoors.h"
#include "dropfiles/userinfo.h"
#include "run/errors.h"

namespace kv {

using drop::MinTextDropBytes;

void GETDOORSYS(Door& door) { GETDOORSYS(door, door.cs.DropFilePath); }

// Takes the path as a parameter so that a USERINFO.DAT run can load its companion while
// DropFilePath goes on naming USERINFO.DAT.
void GETDOORSYS(Door& door, const std::string& upperPath) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    // WRITEDROPFILE later finds its writer through this value, so it must match the reader that
    // ran.
    cs.DropFileType = number(DropKind::DoorSys);
    const std::string file = drop::dropFile(door, upperPath);
    auto in = door.pc.files.openText(file);
    // errorReading does not return, so a file under the size limit never reaches the parse.
    if (drop::shorterThan(door, file, MinTextDropBytes)) drop::errorReading(door, upperPath, -1, 3);
    // Exact count here: a DOOR.SYS with fewer lines fails with Input Past End, where the readers
    // using readUpTo pass on what there is.
    parseDoorSys(drop::readLines(in, DoorSysLineCount), cs, door.kept.doorSys);
  });
}

void GETCALLINFO(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = number(DropKind::CallInfo);
    const std::string file = drop::dropFile(door, cs.DropFilePath);
    auto in = door.pc.files.openText(file);
    if (drop::shorterThan(door, file, MinTextDropBytes))
      drop::errorReading(door, cs.DropFilePath, 12, 3);
    // May hold fewer than CallInfoLineCount lines; the parse has to cope with a short vector.
    parseCallInfo(drop::readUpTo(in, CallInfoLineCount), cs, door.kept.callInfo);
  });
}

void GETCHAIN(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = number(DropKind::Chain);
    const std::string file = drop::dropFile(door, cs.DropFilePath);
    auto in = door.pc.files.openText(file);
    parseChain(drop::readUpTo(in, ChainLineCount), door.pc.clock.now(), cs);
    // Assigns the whole record, so a flag not named here goes back to its default instead of
    // keeping an earlier setting.
    door.kept.madeAtStart = {.logonTime = true, .logonMinute = true};
  });
}

void GETDORINFO(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = number(DropKind::DorInfo);
    const std::string file = drop::dropFile(door, cs.DropFilePath);
    auto in = door.pc.files.openText(file);
    // Same size test as the others, but with a pause of 0 seconds before the program ends.
    if (drop::shorterThan(door, file, MinTextDropBytes))
      drop::errorReading(door, cs.DropFilePath, 12, 0);
    parseDorInfo(drop::readUpTo(in, DorInfoLineCount), door.pc.clock.now(), cs, door.kept.dorInfo);
    door.kept.madeAtStart = {.logonTime = true, .logonMinute = true};
  });
}

void GETSFDOORS(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = number(DropKind::SfDoors);
    const std::string file = drop::dropFile(door, cs.DropFilePath);
    auto in = door.pc.files.openText(file);
    parseSfDoors(drop::readUpTo(in, SfDoorsLineCount), door.pc.clock.now(), cs, door.kept.sfDoors);
    // LogonTime stays unmarked because the file supplies it; only the minute is made at the start.
    door.kept.madeAtStart = {.logonMinute = true};  // line 15 gives LogonTime only
  });
}

// Runs after GETDOORSYS has filled the caller state from the companion. The order matters for
// DropFileType too: this call replaces DoorSys with UserInfo, which makes the write-back use the
// companion's path rather than DropFilePath.
void GETUSERINFO(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = number(DropKind::UserInfo);
    const std::string file = drop::dropFile(door, cs.DropFilePath);
    auto in = door.pc.files.openText(file);
    // No `kept` record is passed, unlike for DOOR.SYS, since this file is not written back.
    parseUserInfo(drop::readUpTo(in, UserInfoLineCount), cs);
  });
}

// Where the caller is was settled before the start (door32CallerLine): a
// caller on a line has COM1 naming it in the settings; without it the caller
// is local.
void GETDOOR32SYS(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = number(DropKind::Door32Sys);
    const std::string file = drop::dropFile(door, cs.DropFilePath);
    auto in = door.pc.files.openText(file);
    if (drop::shorterThan(door, file, MinTextDropBytes))
      drop::errorReading(door, cs.DropFilePath, -1, 3);
    // An empty COM1 setting means a local caller; the parse gets only that yes or no, not the
    // text.
    const std::string& line = door.pc.settings.comValue(1);
    // Asks for one line beyond Door32LineCount, so the parse receives an extra line when the file
    // has one.
    parseDoor32(drop::readUpTo(in, Door32LineCount + 1), !line.empty(), door.pc.clock.now(), cs,
                door.kept.door32);
    // Stored after the parse, which is handed the same record, so the parse cannot overwrite it.
    door.kept.door32.line = line;
    door.kept.madeAtStart = {.logonTime = true, .logonMinute = true};
  });
}

// The port and node must already be in the caller state, taken from the configuration file,
// because this format's parse sets neither.
void GETGTUSER(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = number(DropKind::GtUser);
    const std::string file = drop::dropFile(door, cs.DropFilePath);
    auto in = door.pc.files.openText(file);
    // Only the first line counts. An empty one, or one with too few words, ends in Illegal
    // Function Call.
    parseGtUser(in.readLine(), door.pc.clock.now(), cs);
    // StartMinutesLeft is worked out against the clock, not copied: with counts of 30 and 45, a
    // logon at 20:00 and a start at 20:05, it is 30 - 5 = 25.
    door.kept.madeAtStart = {.startMinutesLeft = true};
  });
}

}  // namespace kv
