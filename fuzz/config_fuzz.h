// The configuration file: DOORSTART with the fuzz input as the file the
// command line names, valid drop files of every text format beside it, and
// the main flow's last two items. The error roads end in kv::ProgramEnd.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "flow/lintel.h"
#include "pc/error.h"
#include "run/errors.h"
#include "support/rig.h"

namespace kvfuzz {

inline std::string textLines(const std::vector<std::string>& ls) {
  std::string s;
  for (const auto& l : ls) s += l + "\r\n";
  return s;
}

// `count` lines of "0" with the numbered ones set.
inline std::string numberedLines(size_t count,
                                 const std::vector<std::pair<size_t, std::string>>& set) {
  std::vector<std::string> ls(count, "0");
  for (const auto& [n, v] : set) ls[n - 1] = v;
  return textLines(ls);
}

inline int config(const uint8_t* data, size_t size) {
  kvtest::Rig rig;
  rig.setEnv("KVARN_DRIVE_C", rig.dir.path());
  rig.setEnv("PCBDRIVE", "C:");
  rig.setEnv("PCBDIR", "\\");
  rig.setEnv("IRQ", "4");
  rig.write("DOOR.SYS",
            numberedLines(
                52, {{1, "COM2:"}, {2, "19200"}, {10, "JOHN Q PUBLIC"}, {15, "110"}, {19, "60"}}));
  rig.write("CALLINFO.BBS", numberedLines(36, {{1, "JOHN Q PUBLIC"}, {2, "3"}, {29, "COM2"}}));
  rig.write("CHAIN.TXT", numberedLines(29, {{3, "JOHN Q PUBLIC"}, {20, "9600"}, {21, "2"}}));
  rig.write("DORINFO1.DEF",
            textLines({"BBS", "SAM", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "PUBLIC",
                       "SPRINGFIELD", "1", "110", "45", "FOSSIL"}));
  rig.write("SFDOORS.DAT", numberedLines(32, {{2, "JOHN PUBLIC"}, {5, "2400"}, {6, "2"}}));
  rig.write("USERINFO.DAT", textLines({"JANE ROE", "LOCAL"}));
  rig.write("GTUSER.BBS", "a JOHN DOE PW 19200,2400 ANSI 12-20-94 60 45 X 13:52\r\n");
  rig.write("KV.CFG", std::string(reinterpret_cast<const char*>(data), size));
  rig.platform.commandLine = "KV.CFG /%IRQ%";

  kv::Door& d = *rig.door;
  try {
    kv::DOORSTART(d);
    // The main flow then reads the reserved item and the activity-log switch.
    if (d.config) {
      try {
        d.config->readItem();
        d.cs.LogActivity = d.config->readItem();
      } catch (const pc::DosError&) {
      }
    }
  } catch (const kv::ProgramEnd&) {
  }
  return 0;
}

}  // namespace kvfuzz
