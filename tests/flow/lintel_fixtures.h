// Small helpers the framework's tests share: doors with a sane time budget,
// screen text, a DOOR.SYS and a configuration file.
#pragma once
#include <string>
#include <vector>

#include "flow/lintel.h"
#include "run/door.h"
#include "run/serial.h"
#include "support/rig.h"

namespace lintest {

// Minutes left that nothing in a short scenario runs out of, counted from
// the rig's clock; no drop file is written at the door end (CHAIN.TXT).
inline void giveTime(kvtest::Rig& rig, kv::Door& d, int minutes = 60) {
  pc::LocalTime t = rig.clock.now();
  d.cs.DropFileType = 5;
  d.cs.DoorName = "Kelvarn";
  d.cs.BoardName = "Night Owl BBS";
  d.cs.StartMinutesLeft = static_cast<int16_t>(minutes);
  d.cs.MinutesLeft = static_cast<int16_t>(minutes);
  d.cs.DoorStartMinute = static_cast<int16_t>(t.hour * 60 + t.minute);
  d.cs.LogonMinute = d.cs.DoorStartMinute;
}

inline kv::Door& remote(kvtest::Rig& rig, int minutes = 60) {
  kv::Door& d = rig.remoteDoor();
  giveTime(rig, d, minutes);
  kv::ARMCARRIER(d);
  return d;
}

inline kv::Door& local(kvtest::Rig& rig, int minutes = 60) {
  kv::Door& d = rig.localDoor();
  giveTime(rig, d, minutes);
  return d;
}

// What the caller has received, once the door's output is on the line.
inline const std::string& sent(kvtest::Rig& rig) {
  rig.line.flush();
  return rig.line.sent;
}

// All 25 rows of the local screen, one line each.
inline std::string screenText(const kvtest::Rig& rig) {
  std::string s;
  for (int r = 1; r <= 25; ++r) s += rig.row(r) + "\n";
  return s;
}

// What a caller reads: the stream without its ESC "[" ... sequences.
inline std::string stripAnsi(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

inline std::string blankScreen() {
  std::string s;
  for (int r = 1; r <= 25; ++r) s += std::string(80, ' ') + "\n";
  return s;
}

inline int occurrences(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// Virtual milliseconds since the rig started (the rig starts on a whole second).
inline int64_t elapsedMs(kvtest::Rig& rig, int64_t startMono) {
  return rig.clock.monotonicMs() - startMono;
}

struct DoorSysCaller {
  std::string port = "COM2:";
  std::string baud = "9600";
  std::string display = "Y";
  std::string name = "BOB SMITH";
  int minutesLeft = 45;
  std::string graphics = "GR";
  std::string logonTime = "14:00";
};

// A DOOR.SYS of 52 lines.
inline std::string doorSys(const DoorSysCaller& c) {
  std::vector<std::string> l(52, "");
  l[0] = c.port;
  l[1] = c.baud;
  l[2] = "8";
  l[3] = "1";
  l[4] = "19200";
  l[5] = c.display;
  l[6] = "N";
  l[7] = "N";
  l[8] = "N";
  l[9] = c.name;
  l[10] = "SPRINGFIELD";
  l[11] = "555-1234";
  l[12] = "555-5678";
  l[13] = "SECRET";
  l[14] = "20";
  l[15] = "7";
  l[16] = "12/01/94";
  l[17] = "3600";
  l[18] = std::to_string(c.minutesLeft);
  l[19] = c.graphics;
  l[20] = "24";
  l[21] = "N";
  l[22] = "1,2";
  l[23] = "1";
  l[24] = "12/31/99";
  l[25] = "12";
  l[26] = "Z";
  l[27] = "3";
  l[28] = "4";
  l[29] = "0";
  l[30] = "1000";
  l[31] = "01/01/60";
  l[32] = "C:\\PCB\\MAIN";
  l[33] = "C:\\PCB\\GEN";
  l[34] = "SYSOP";
  l[35] = "BOBBY";
  l[36] = "00:00";
  l[37] = "Y";
  l[38] = "Y";
  l[39] = "Y";
  l[40] = "7";
  l[41] = "0";
  l[42] = "12/01/94";
  l[43] = c.logonTime;
  l[44] = "00:00";
  l[45] = "0";
  l[46] = "0";
  l[47] = "10";
  l[48] = "20";
  l[49] = "A COMMENT";
  l[50] = "0";
  l[51] = "5";
  std::string s;
  for (const auto& x : l) s += x + "\r\n";
  return s;
}

// A configuration file: drop-file path, board name, two free lines, the
// reserved item and the activity-log switch.
inline std::string config(const std::string& dropPath,
                          const std::string& board = "  Night Owl BBS  ") {
  return dropPath + "\r\n" + board + "\r\nfree 3\r\nfree 4\r\nreserved\r\nY\r\n";
}

}  // namespace lintest
