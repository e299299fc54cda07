// The writers of kinds 1 and 2: PCBOARD.SYS record 1 written in place (a
// longer file keeps the bytes after it), the caller log on a log-off, and
// (kind 2) USERS.SYS record 1. Only the file work is here.
#include "dropfiles/dropio.h"
#include "dropfiles/pcboard.h"
#include "dropfiles/putsys.h"
#include "run/errors.h"

namespace kv {
namespace {

// Each record goes after the last whole one, the length taken again each
// time; a missing log is created. A board without PCBOARD.DAT names no
// caller log: nothing to append to.
void appendCallerLog(Door& door, const pc::LocalTime& now) {
  if (door.cs.CallerLogPath.empty()) return;
  auto& files = door.pc.files;
  const std::string name = callerLogName(door.cs);
  for (const std::string& record : callerLogRecords(door.cs, now)) {
    const int64_t length = files.exists(name) ? files.size(name) : 0;
    files.writeRecord(name, CallerLogRecordBytes, length / CallerLogRecordBytes + 1, record);
  }
}

void writePcbSys(Door& door, const std::string& path) {
  door.pc.files.writeRecord(drop::dropFile(door, path), PcbSysRecordBytes, 1,
                            serialisePcbSys(door.cs, door.kept.pcbRecord));
}

}  // namespace

void PUTPCBSYS(Door& door) {
  trapped(door, Module::Putsys, [&] {
    const auto now = door.pc.clock.now();
    writePcbSys(door, door.cs.DropFilePath);
    if (door.cs.LogoffRequested == 1) appendCallerLog(door, now);
  });
}

void PUTUSERSSYS(Door& door) {
  trapped(door, Module::Putsys, [&] {
    auto& cs = door.cs;
    const auto now = door.pc.clock.now();
    // Built first: a value USERS.SYS cannot hold stops the door before any
    // of the board's files is touched.
    const std::string usersSys = serialiseUsersSys(cs, door.kept.usersSysRecord, now);
    const std::string pcbSys =
        door.kept.pcbSysPath.empty() ? pcbSysPathBeside(cs.DropFilePath) : door.kept.pcbSysPath;
    writePcbSys(door, pcbSys);
    if (cs.LogoffRequested == 1 && cs.LocalMode == 0) appendCallerLog(door, now);
    door.pc.files.writeRecord(drop::dropFile(door, cs.DropFilePath), UsersSysRecordBytes, 1,
                              usersSys);
  });
}

}  // namespace kv
