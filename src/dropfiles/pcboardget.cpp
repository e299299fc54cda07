// The readers of kinds 1 and 2: PCBOARD.SYS, then PCBOARD.DAT for the names
// of the board's files, the caller's USERS record and (kind 2) USERS.SYS.
// Only the file work is here; the fields are in pcboard.cpp.
#include "dropfiles/dropio.h"
#include "dropfiles/getsys.h"
#include "dropfiles/pcboard.h"
#include "run/dosutil.h"
#include "run/errorlog.h"
#include "run/errors.h"

namespace kv {
namespace {

// PCBOARD.SYS record 1 into the state and the kept buffer. A file too short
// for the record is reported as `shown` after the pause; a record without a
// connect speed ends the program without a word.
void readPcbSys(Door& door, const std::string& path, const std::string& shown, int16_t pauseSecs) {
  auto& cs = door.cs;
  const std::string file = drop::dropFile(door, path);
  if (drop::shorterThan(door, file, PcbSysRecordBytes))
    drop::errorReading(door, shown, -1, pauseSecs);
  door.kept.pcbRecord = door.pc.files.readRecord(file, PcbSysRecordBytes, 1);
  door.kept.pcbSysPath = path;
  parsePcbSys(door.kept.pcbRecord, static_cast<DropKind>(cs.DropFileType), cs);
  if (cs.BaudRate.empty()) throw ProgramEnd{0, shown + ": no connect speed in it"};
}

// PCBOARD.DAT (from PCBDAT, or beside PCBOARD.SYS), then the USERS record.
void readBoardFiles(Door& door, const std::string& pcbSysPath) {
  auto& cs = door.cs;
  cs.PcbDatPath = door.pc.settings.pcbDat;
  // PCBOARD.DAT beside PCBOARD.SYS is spelled as the board spelled that;
  // PCBDAT is the board's own text.
  const bool beside = cs.PcbDatPath.empty();
  if (beside) cs.PcbDatPath = pcbDatPathFor(pcbSysPath);
  const std::string datFile = beside ? drop::dropFile(door, cs.PcbDatPath) : cs.PcbDatPath;
  // WWIV writes the PCBOARD.SYS record and nothing beside it: the caller
  // comes in with what the record holds. A PCBDAT the sysop set must exist.
  if (beside && !door.pc.files.exists(datFile)) {
    noteError(door.pc.files, door.pc.clock,
              nodeText(cs) + "PCBOARD.SYS without PCBOARD.DAT beside it (" + datFile +
                  "): the caller is let in with what PCBOARD.SYS holds; the board's users file "
                  "(city, phones, security level, times on, uploads, downloads, last call) is not "
                  "read and no caller-log lines are written at a log-off",
              door.pc.lastResort);
    return;
  }
  auto dat = door.pc.files.openText(datFile);
  parsePcbDat(drop::readLines(dat, PcbDatLineCount), cs);
  parseUsers(door.pc.files.readRecord(cs.UsersFilePath, UsersRecordBytes, cs.UserRecord),
             static_cast<DropKind>(cs.DropFileType), cs);
}

}  // namespace

void GETPCBSYS(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = number(DropKind::PcbSys);
    readPcbSys(door, cs.DropFilePath, cs.DropFilePath, 2);
    readBoardFiles(door, cs.DropFilePath);
  });
}

void GETUSERSSYS(Door& door) {
  trapped(door, Module::Getsys, [&] {
    auto& cs = door.cs;
    cs.DropFileType = number(DropKind::UsersSys);
    const std::string pcbSys = pcbSysPathBeside(cs.DropFilePath);
    readPcbSys(door, pcbSys, "PCBOARD.SYS", 4);
    readBoardFiles(door, pcbSys);
    door.kept.usersSysRecord =
        door.pc.files.readRecord(drop::dropFile(door, cs.DropFilePath), UsersSysRecordBytes, 1);
    parseUsersSys(door.kept.usersSysRecord, cs);
  });
}

}  // namespace kv
