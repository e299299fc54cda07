// One drop-file reader with the fuzz input as its drop file, driven the way
// the door start drives it (reader choice, normalisation, time bookkeeping),
// then the writer of the door end on what was read. The error roads end in
// kv::ProgramEnd; only crashes, leaks, undefined behaviour and hangs count.
// Built once per format: KV_DROP_<format> picks it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "getsys/getsys.h"
#include "lintel/callerstate.h"
#include "lintel/errors.h"
#include "putsys/putsys.h"
#include "support/rig.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string lines(const std::vector<std::string>& ls) {
  std::string s;
  for (const auto& l : ls) s += l + "\r\n";
  return s;
}

void put(std::string& rec, size_t at, const std::string& text) { rec.replace(at, text.size(), text); }
void put16(std::string& rec, size_t at, int v) {
  rec[at] = static_cast<char>(v & 0xFF);
  rec[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// PCBOARD.DAT naming the users file USERS and the caller log CALLER.
std::string pcbDat() {
  std::vector<std::string> ls(90, "0");
  ls[28] = "USERS";
  ls[29] = "CALLER";
  return lines(ls);
}

// Five USERS records, so that the record number in the fuzzed file picks
// one of several shapes: a plain caller, blanks, zero bytes, 0xFF bytes,
// and short or odd dates.
std::string usersFile() {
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
  put(odd, 101, "\xff\xff\x00\x00\x1a\r");
  put(odd, 185, "\r\n\r\n\t ");
  return plain + std::string(400, ' ') + std::string(400, '\0') + std::string(400, '\xff') + odd;
}

// A PCBOARD.SYS the door takes: flags, a 9600 caller on COM2, users record 1.
std::string pcbSys() {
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

std::string doorSys() {
  std::vector<std::string> ls(52, "0");
  ls[0] = "COM2:";
  ls[1] = "19200";
  ls[9] = "JOHN Q PUBLIC";
  ls[14] = "110";
  ls[18] = "60";
  return lines(ls);
}

#if defined(KV_DROP_pcbsys)
constexpr const char* kName = "PCBOARD.SYS";
void besides(kvtest::Rig& rig) {
  rig.write("PCBOARD.DAT", pcbDat());
  rig.write("USERS", usersFile());
}
#elif defined(KV_DROP_userssys)
constexpr const char* kName = "USERS.SYS";
void besides(kvtest::Rig& rig) {
  rig.write("PCBOARD.SYS", pcbSys());
  rig.write("PCBOARD.DAT", pcbDat());
  rig.write("USERS", usersFile());
}
#elif defined(KV_DROP_doorsys)
constexpr const char* kName = "DOOR.SYS";
void besides(kvtest::Rig&) {}
#elif defined(KV_DROP_callinfo)
constexpr const char* kName = "CALLINFO.BBS";
void besides(kvtest::Rig&) {}
#elif defined(KV_DROP_chain)
constexpr const char* kName = "CHAIN.TXT";
void besides(kvtest::Rig&) {}
#elif defined(KV_DROP_dorinfo)
constexpr const char* kName = "DORINFO1.DEF";
void besides(kvtest::Rig&) {}
#elif defined(KV_DROP_sfdoors)
constexpr const char* kName = "SFDOORS.DAT";
void besides(kvtest::Rig&) {}
#elif defined(KV_DROP_userinfo)
constexpr const char* kName = "USERINFO.DAT";
void besides(kvtest::Rig& rig) { rig.write("DOOR.SYS", doorSys()); }
#elif defined(KV_DROP_gtuser)
constexpr const char* kName = "GTUSER.BBS";
// GTUSER.BBS takes port and node from configuration lines 5 and 6.
void besides(kvtest::Rig& rig) { rig.door->config.emplace("2\r\n3\r\nreserved\r\nY\r\n"); }
#else
#error "KV_DROP_<format> names the reader"
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvtest::Rig rig;
  kv::Door& d = *rig.door;
  besides(rig);
  rig.write(kName, std::string(reinterpret_cast<const char*>(data), size));
  d.cs.DropFilePath = kName;
  d.cs.DoorName = "Kelvarn";
  d.cs.LineEnd = "\r\n";
  try {
    kv::READDROPFILE(d);
    kv::trapped(d, kv::Module::Lintel, [&] {
      kv::normaliseAfterReading(d.cs);
      const pc::LocalTime now = rig.clock.now();
      kv::timeBookkeeping(d.cs, now.hour, now.minute);
    });
    check(d.cs.DropFileType >= 1 && d.cs.DropFileType <= 9);
    // Both door ends: back to the board, or a log-off.
    d.cs.LogoffRequested = static_cast<int16_t>(size & 1);
    kv::WRITEDROPFILE(d);
  } catch (const kv::ProgramEnd&) {
  }
  return 0;
}
