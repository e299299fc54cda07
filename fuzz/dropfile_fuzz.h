// One drop-file reader with the fuzz input as its drop file, driven the way
// the door start drives it (reader choice, normalisation, time bookkeeping),
// then the writer of the door end on what was read. The error roads end in
// kv::ProgramEnd; only crashes, leaks, undefined behaviour and hangs count.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "config_fuzz.h"
#include "dropfiles/door32.h"
#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "run/callerstate.h"
#include "run/errors.h"
#include "support/rig.h"

namespace kvfuzz {

inline void put(std::string& rec, size_t at, const std::string& text) {
  rec.replace(at, text.size(), text);
}
inline void put16(std::string& rec, size_t at, int v) {
  rec[at] = static_cast<char>(v & 0xFF);
  rec[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// The board's other files; each format uses only some of them.

// PCBOARD.DAT naming the users file USERS and the caller log CALLER.
inline std::string pcbDat() {
  std::vector<std::string> ls(90, "0");
  ls[28] = "USERS";
  ls[29] = "CALLER";
  return textLines(ls);
}

// Five USERS records, so that the record number in the fuzzed file picks
// one of several shapes: a plain caller, blanks, zero bytes, 0xFF bytes,
// and short or odd dates.
inline std::string usersFile() {
  std::string plain(400, ' ');
  put(plain, 25, "SPRINGFIELD, IL");
  put(plain, 61, "217-555-0101");
  put(plain, 74, "217-555-0102");
  put(plain, 87, "941220");
  put(plain, 98, "N");
  put(plain, 99, "Z");
  put(plain, 101, "941220");
  plain[107] = static_cast<char>(110);
  put16(plain, 108, 42);
  plain[110] = static_cast<char>(24);
  put16(plain, 111, 5);
  put16(plain, 113, 9);
  put(plain, 123, "Likes tapes");
  put(plain, 185, "991231");
  std::string odd(400, ' ');
  put(odd, 87, " 9412 ");
  put(odd, 101, std::string("\xff\xff\x00\x00\x1a\r", 6));
  put(odd, 185, "\r\n\r\n\t ");
  return plain + std::string(400, ' ') + std::string(400, '\0') + std::string(400, '\xff') + odd;
}

// A PCBOARD.SYS the door takes: flags, a 9600 caller on COM2, users record 1.
inline std::string pcbSys() {
  std::string r(128, ' ');
  put(r, 0, "-1 0 0 0N-1Y ");
  put(r, 13, "38400");
  put(r, 18, "9600 ");
  put16(r, 23, 1);
  put(r, 25, "JOHN");
  put(r, 40, "SECRET");
  put16(r, 52, 840);
  put16(r, 54, 5);
  put(r, 56, "14:00");
  put16(r, 63, 2);
  put(r, 80, "ABCD");
  put(r, 84, "JOHN Q PUBLIC");
  put16(r, 109, 60);
  r[111] = 1;
  r[125] = '2';
  return r;
}

inline std::string doorSys() {
  std::vector<std::string> ls(52, "0");
  ls[0] = "COM2:";
  ls[1] = "19200";
  ls[9] = "JOHN Q PUBLIC";
  ls[14] = "110";
  ls[18] = "60";
  return textLines(ls);
}

// A format: the drop file's name and the board's files it needs beside it.
struct DropFormat {
  const char* name;
  void (*besides)(kvtest::Rig&);
};

inline void nothingBeside(kvtest::Rig&) {}
inline void pcbSysBeside(kvtest::Rig& rig) {
  rig.write("PCBOARD.DAT", pcbDat());
  rig.write("USERS", usersFile());
}
inline void usersSysBeside(kvtest::Rig& rig) {
  rig.write("PCBOARD.SYS", pcbSys());
  pcbSysBeside(rig);
}
inline void userInfoBeside(kvtest::Rig& rig) { rig.write("DOOR.SYS", doorSys()); }
// GTUSER.BBS takes port and node from configuration lines 5 and 6.
inline void gtUserBeside(kvtest::Rig& rig) {
  rig.door->config.emplace("2\r\n3\r\nreserved\r\nY\r\n");
}

inline const DropFormat kPcbSys{"PCBOARD.SYS", pcbSysBeside};
inline const DropFormat kUsersSys{"USERS.SYS", usersSysBeside};
inline const DropFormat kDoorSys{"DOOR.SYS", nothingBeside};
inline const DropFormat kCallInfo{"CALLINFO.BBS", nothingBeside};
inline const DropFormat kChain{"CHAIN.TXT", nothingBeside};
inline const DropFormat kDorInfo{"DORINFO1.DEF", nothingBeside};
inline const DropFormat kSfDoors{"SFDOORS.DAT", nothingBeside};
inline const DropFormat kUserInfo{"USERINFO.DAT", userInfoBeside};
inline const DropFormat kGtUser{"GTUSER.BBS", gtUserBeside};
inline const DropFormat kDoor32Sys{"DOOR32.SYS", nothingBeside};

// `line`: KVARN_COM1 as the start left it ("" for none).
inline int dropFile(const DropFormat& format, const uint8_t* data, size_t size,
                    const std::string& line = "") {
  kvtest::Rig rig;
  kv::Door& d = *rig.door;
  format.besides(rig);
  if (!line.empty()) rig.settings.decideCom1(line);
  rig.write(format.name, std::string(reinterpret_cast<const char*>(data), size));
  d.cs.DropFilePath = format.name;
  d.cs.DoorName = "Kelvarn";
  d.cs.LineEnd = "\r\n";
  try {
    kv::READDROPFILE(d);
    kv::trapped(d, kv::Module::Lintel, [&] {
      kv::normaliseAfterReading(d.cs);
      const pc::LocalTime now = rig.clock.now();
      kv::timeBookkeeping(d.cs, now.hour, now.minute);
    });
    KV_CHECK(d.cs.DropFileType >= 1 && d.cs.DropFileType <= 10);
    // Both door ends: back to the board, or a log-off.
    d.cs.LogoffRequested = static_cast<int16_t>(size & 1);
    kv::WRITEDROPFILE(d);
  } catch (const kv::ProgramEnd&) {
  }
  return 0;
}

inline int pcbsys(const uint8_t* d, size_t n) { return dropFile(kPcbSys, d, n); }
inline int userssys(const uint8_t* d, size_t n) { return dropFile(kUsersSys, d, n); }
inline int doorsys(const uint8_t* d, size_t n) { return dropFile(kDoorSys, d, n); }
inline int callinfo(const uint8_t* d, size_t n) { return dropFile(kCallInfo, d, n); }
inline int chain(const uint8_t* d, size_t n) { return dropFile(kChain, d, n); }
inline int dorinfo(const uint8_t* d, size_t n) { return dropFile(kDorInfo, d, n); }
inline int sfdoors(const uint8_t* d, size_t n) { return dropFile(kSfDoors, d, n); }
inline int userinfo(const uint8_t* d, size_t n) { return dropFile(kUserInfo, d, n); }
inline int gtuser(const uint8_t* d, size_t n) { return dropFile(kGtUser, d, n); }

// DOOR32.SYS: the road to the caller's line first, as the start takes it,
// with descriptors the input names but cannot reach (each number stands for
// a kind of its own), then the reader with the line the road found.
inline int door32(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pc::TextReader in(text);
  std::vector<std::string> lines;
  while (!in.eof() && lines.size() < 12) lines.push_back(in.readLine());
  const kv::DescriptorProbe probe = [](int fd) {
    return static_cast<pc::Descriptor>(static_cast<unsigned>(fd) % 4);
  };
  const std::optional<std::string> setting =
      (size & 2) ? std::optional<std::string>("stdio") : std::nullopt;
  const kv::Door32Line road = kv::door32Line(lines, setting, probe);
  KV_CHECK((road.road == kv::Door32Road::Local) == road.setting.empty());
  KV_CHECK(road.road != kv::Door32Road::Setting || road.setting == "stdio");
  return dropFile(kDoor32Sys, data, size, road.setting);
}

}  // namespace kvfuzz
