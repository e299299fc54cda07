// The drop-file readers on typical files: each format's parse alone (lines or
// records in, caller state out), and the whole GETxxx procedure on the fake
// platform (open, size test, read, parse) with the file in a real directory.
// The text files are the boards' files of the golden tests; the PCBOARD.SYS
// family is built here, field by field, as a board would leave it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dropfiles/callinfo.h"
#include "dropfiles/chain.h"
#include "dropfiles/doorsys.h"
#include "dropfiles/dorinfo.h"
#include "dropfiles/getsys.h"
#include "dropfiles/gtuser.h"
#include "dropfiles/pcboard.h"
#include "dropfiles/sfdoors.h"
#include "dropfiles/userinfo.h"
#include "pc/error.h"
#include "pc/files.h"
#include "run/callerstate.h"
#include "run/errors.h"
#include "run/kept.h"
#include "support/rig.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Each set is a directory below this one, with the board's files in its "in" subdirectory, which
// fixture() puts into the path.
const fs::path kFixtures = fs::path(KV_SOURCE_DIR) / "tests/fixtures/dropfiles";
// A fixed moment for the parsers that take the time, so their work does not change with the
// machine's clock from run to run.
const pc::LocalTime kNow{1994, 12, 21, 14, 2, 33, 0};

std::string fixture(const char* dir, const char* file) {
  return kvtest::readFile((kFixtures / dir / "in" / file).string());
}

// Splits with the pc library's own reader, so the parse-alone runs get their lines ready cut and
// time none of the splitting.
Lines linesOf(const std::string& bytes) {
  pc::TextReader in(bytes);
  Lines out;
  while (!in.eof()) out.push_back(in.readLine());
  return out;
}

// ---- The PCBOARD.SYS family: field writers and one typical set of files.

struct Record {
  // The record starts as n spaces, not zeros. A number field that no writer touches therefore
  // reads as 0x2020, 8224.
  explicit Record(size_t n) : bytes(n, ' ') {}
  // Cuts or pads s to exactly len bytes, so the replacement keeps the record's size and the
  // offsets after it: "JOHN" in 15 bytes is followed by 11 spaces. The field must lie inside the
  // record, since replace() near the end would lengthen it.
  Record& text(size_t off, size_t len, const std::string& s) {
    std::string f = s.substr(0, len);
    f.resize(len, ' ');
    bytes.replace(off, len, f);
    return *this;
  }
  // As text(), but the rest of the field is zero bytes: "SECRET" in 13 bytes leaves seven of them.
  // A string that fills the field has no closing zero.
  Record& nulPadded(size_t off, size_t len, const std::string& s) {
    std::string f = s.substr(0, len);
    f.resize(len, '\0');
    bytes.replace(off, len, f);
    return *this;
  }
  // Low byte first: 14 * 60 is 840, 0x0348, stored as 48 03. Both off and off + 1 must be inside
  // the record, as nothing checks them.
  Record& int16(size_t off, int v) {
    bytes[off] = static_cast<char>(v & 0xFF);
    bytes[off + 1] = static_cast<char>((v >> 8) & 0xFF);
    return *this;
  }
  // Two int16 halves, the low one first: 123456 is 0x0001E240 and becomes 40 E2 01 00.
  Record& int32(size_t off, int64_t v) {
    int16(off, static_cast<int>(v & 0xFFFF));
    return int16(off + 2, static_cast<int>((v >> 16) & 0xFFFF));
  }
  Record& byte(size_t off, int v) {
    bytes[off] = static_cast<char>(v);
    return *this;
  }
  // Public so that a chain of writers can end in it. The chain works on a temporary Record, and
  // the returned string is copied out before that temporary goes.
  std::string bytes;
};

// Written into the PCBOARD.SYS record at offset 23, and it also sets how many records usersFile()
// makes, so the two stay in step.
constexpr int kUserRecord = 3;

// Offsets count from 0. Gaps between the fields, such as bytes 61 and 62 or 66 to 79, keep the
// spaces Record starts with. The 840 at offset 52 and the "14:00" at 56 state the same time, so
// change them together.
std::string pcboardSys() {
  return Record(kv::PcbSysRecordBytes)
      .text(0, 2, "-1")
      .text(2, 2, " 0")
      .text(4, 2, " 0")
      .text(6, 2, "-1")
      .text(8, 1, " ")
      .text(9, 2, "-1")
      .text(11, 1, "Y")
      .text(12, 1, "N")
      .text(13, 5, "38400")
      .text(18, 5, "14400")
      .int16(23, kUserRecord)
      .text(25, 15, "JOHN")
      .text(40, 12, "SECRET")
      .int16(52, 14 * 60)
      .int16(54, 5)
      .text(56, 5, "14:00")
      .int16(63, 2048)
      .text(65, 1, "0")
      .text(80, 4, "KV")
      .text(84, 25, "JOHN Q PUBLIC")
      .int16(109, 55)
      .byte(111, 1)
      .text(125, 1, "1")
      .bytes;
}

std::string pcboardDat() {
  std::string out;
  for (int n = 1; n <= static_cast<int>(kv::PcbDatLineCount); ++n) {
    if (n == 29)
      out += "NODE1\\USERS";
    else if (n == 30)
      out += "NODE1\\CALLER";
    else
      out += "PCBOARD.DAT line " + std::to_string(n);
    out += "\r\n";
  }
  return out;
}

// The values 110, 42, 23, 5 and 17 recur in usersSys() at other offsets, with 110 in one byte here
// and in two there. Change both when the typical caller changes.
std::string usersRecord() {
  return Record(kv::UsersRecordBytes)
      .text(0, 25, "JOHN Q PUBLIC")
      .text(25, 24, "SPRINGFIELD, IL")
      .text(61, 13, "217-555-0101")
      .text(74, 13, "217-555-0102")
      .text(87, 6, "941215")
      .text(98, 1, "N")
      .text(99, 1, "Z")
      .text(101, 6, "941201")
      .byte(107, 110)
      .int16(108, 42)
      .byte(110, 23)
      .int16(111, 5)
      .int16(113, 17)
      .text(123, 30, "Likes tapes")
      .text(185, 6, "991231")
      .bytes;
}

std::string usersFile() {
  std::string out;
  // Five identical records for kUserRecord 3, so that number falls inside the file whether counted
  // from 0 or from 1. As they are all alike, the benchmark cannot show which one was read.
  for (int r = 1; r <= kUserRecord + 2; ++r) out += usersRecord();
  return out;
}

// Padding differs by field: names, password and comment end in zero bytes, the phone numbers in
// spaces. The first 40 bytes are left as spaces.
std::string usersSys() {
  return Record(kv::UsersSysRecordBytes)
      .nulPadded(40, 26, "JOHN Q PUBLIC")
      .nulPadded(66, 25, "SPRINGFIELD, IL")
      .nulPadded(91, 13, "SECRET")
      .text(104, 14, "217-555-0101")
      .text(118, 14, "217-555-0102")
      .byte(140, 1)
      .text(141, 1, "Z")
      .int16(145, 110)
      .int16(147, 42)
      .byte(149, 23)
      .int16(150, 5)
      .int16(152, 17)
      .int32(154, 123456)
      .nulPadded(158, 31, "Likes tapes")
      .int16(220, 12)
      .int16(226, 60)
      .int32(228, 1000)
      .int32(232, 2000)
      .byte(236, 3)
      .int32(250, 7)
      .int32(254, 2)
      .bytes;
}

// ---- Parse alone.

struct Parse {
  const char* label;
  // The input is no argument: each entry reads a static of parses(), so the timed call opens no
  // file and splits no lines.
  std::function<void(kv::CallerState&, kv::DropKept&)> run;
};

const std::vector<Parse>& parses() {
  static const Lines doorSys = linesOf(fixture("doorsys", "DOOR.SYS"));
  static const Lines callInfo = linesOf(fixture("callinfo", "CALLINFO.BBS"));
  static const Lines dorInfo = linesOf(fixture("dorinfo", "DORINFO3.DEF"));
  static const Lines sfDoors = linesOf(fixture("sfdoors", "SFDOORS.DAT"));
  static const Lines chain = linesOf(fixture("chain", "CHAIN.TXT"));
  static const Lines userInfo = linesOf(fixture("userinfo", "USERINFO.DAT"));
  // This parser takes one string, so just the first line is kept. at() throws if the fixture has
  // no line at all.
  static const std::string gtUser = linesOf(fixture("gtuser", "GTUSER.BBS")).at(0);
  static const std::string pcbSys = pcboardSys();
  static const Lines pcbDat = linesOf(pcboardDat());
  static const std::string users = usersRecord();
  static const std::string uSys = usersSys();
  static const std::vector<Parse> p = {
      {"DOOR.SYS", [](auto& cs, auto& k) { kv::parseDoorSys(doorSys, cs, k.doorSys); }},
      {"CALLINFO.BBS", [](auto& cs, auto& k) { kv::parseCallInfo(callInfo, cs, k.callInfo); }},
      {"DORINFO3.DEF",
       [](auto& cs, auto& k) {
         // Set here because BM_DropParse gives the state no path. It is repeated on every pass and
         // counts in this entry's time.
         cs.DropFilePath = "NODE1\\DORINFO3.DEF";
         kv::parseDorInfo(dorInfo, kNow, cs, k.dorInfo);
       }},
      {"SFDOORS.DAT", [](auto& cs, auto& k) { kv::parseSfDoors(sfDoors, kNow, cs, k.sfDoors); }},
      {"CHAIN.TXT", [](auto& cs, auto&) { kv::parseChain(chain, kNow, cs); }},
      {"USERINFO.DAT", [](auto& cs, auto&) { kv::parseUserInfo(userInfo, cs); }},
      {"GTUSER.BBS", [](auto& cs, auto&) { kv::parseGtUser(gtUser, kNow, cs); }},
      {"PCBOARD.SYS record",
       [](auto& cs, auto&) { kv::parsePcbSys(pcbSys, kv::DropKind::PcbSys, cs); }},
      {"PCBOARD.DAT lines", [](auto& cs, auto&) { kv::parsePcbDat(pcbDat, cs); }},
      {"USERS record", [](auto& cs, auto&) { kv::parseUsers(users, kv::DropKind::PcbSys, cs); }},
      {"USERS.SYS record", [](auto& cs, auto&) { kv::parseUsersSys(uSys, cs); }},
  };
  return p;
}

void BM_DropParse(benchmark::State& state) {
  const Parse& p = parses()[static_cast<size_t>(state.range(0))];
  state.SetLabel(p.label);
  // One state serves all passes, so building it is not timed, and from the second parse on each
  // overwrites the values of the one before.
  kv::CallerState cs;
  kv::DropKept kept;
  // An untimed trial parse turns a DOS error into a skipped benchmark with its message. The timed
  // loop has no handler of its own.
  try {
    p.run(cs, kept);
  } catch (const pc::DosError& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    p.run(cs, kept);
    benchmark::DoNotOptimize(cs);
  }
}
// Apply() runs this at registration, before main, so the fixtures are read then. kFixtures must
// stay above it in the file to be initialised first. The argument is an index into parses(), so a
// new entry there is registered by itself.
BENCHMARK(BM_DropParse)->Apply([](benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < parses().size(); ++i) b->Arg(static_cast<int64_t>(i));
});

// ---- The GETxxx procedures on the fake platform.

struct File {
  std::string name;  // in the board's node directory, NODE1
  std::string bytes;
};

struct Reader {
  const char* label;
  std::string dropPath;
  // Called when the benchmark runs, not when the table is built, so registering the readers reads
  // no fixture.
  std::function<std::vector<File>()> files;
  void (*get)(kv::Door&);
};

const std::vector<Reader>& readers() {
  // The closure keeps the two pointers, not copies of the text, and outlives this call, so pass
  // string literals.
  auto one = [](const char* dir, const char* file) {
    return [dir, file] { return std::vector<File>{{file, fixture(dir, file)}}; };
  };
  // Both PCBoard procedures get all four files, so each finds the same node directory.
  auto pcboard = [] {
    return std::vector<File>{{"PCBOARD.SYS", pcboardSys()},
                             {"PCBOARD.DAT", pcboardDat()},
                             {"USERS", usersFile()},
                             {"USERS.SYS", usersSys()}};
  };
  static const std::vector<Reader> r = {
      {"GETDOORSYS", "NODE1\\DOOR.SYS", one("doorsys", "DOOR.SYS"), kv::GETDOORSYS},
      {"GETDOORSYS, LF and NULs", "NODE1\\DOOR.SYS", one("doorsys-linux", "door.sys"),
       kv::GETDOORSYS},
      {"GETCALLINFO", "NODE1\\CALLINFO.BBS", one("callinfo", "CALLINFO.BBS"), kv::GETCALLINFO},
      {"GETDORINFO", "NODE1\\DORINFO3.DEF", one("dorinfo", "DORINFO3.DEF"), kv::GETDORINFO},
      {"GETSFDOORS", "NODE1\\SFDOORS.DAT", one("sfdoors", "SFDOORS.DAT"), kv::GETSFDOORS},
      {"GETCHAIN", "NODE1\\CHAIN.TXT", one("chain", "CHAIN.TXT"), kv::GETCHAIN},
      {"GETUSERINFO", "NODE1\\USERINFO.DAT", one("userinfo", "USERINFO.DAT"), kv::GETUSERINFO},
      {"GETGTUSER", "NODE1\\GTUSER.BBS", one("gtuser", "GTUSER.BBS"), kv::GETGTUSER},
      {"GETPCBSYS", "NODE1\\PCBOARD.SYS", pcboard, kv::GETPCBSYS},
      {"GETUSERSSYS", "NODE1\\USERS.SYS", pcboard, kv::GETUSERSSYS},
  };
  return r;
}

void BM_DropGet(benchmark::State& state) {
  const Reader& r = readers()[static_cast<size_t>(state.range(0))];
  state.SetLabel(r.label);
  kvtest::Rig rig;
  kv::Door& door = rig.remoteDoor();
  // Made as node1 while the drop paths say NODE1, and one fixture is door.sys against DOOR.SYS:
  // the runs rely on the platform finding names whatever their case.
  const fs::path node = fs::path(rig.dir.path()) / "node1";
  fs::create_directories(node);
  for (const File& f : r.files()) kvtest::writeFile((node / f.name).string(), f.bytes);
  // The path is set again before each call, so every pass starts from the same one whatever the
  // procedure did to the state.
  auto once = [&] {
    door.cs.DropFilePath = r.dropPath;
    r.get(door);
  };
  // The trial call comes first because a reader that gives up throws ProgramEnd. Here that becomes
  // a skip with the exit code; the files were written before it, outside the timing.
  try {
    once();
  } catch (const kv::ProgramEnd& e) {
    state.SkipWithError(
        ("the reader ended the program, exit code " + std::to_string(e.exitCode)).c_str());
    return;
  } catch (const pc::DosError& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    once();
    benchmark::DoNotOptimize(door.cs);
  }
}
BENCHMARK(BM_DropGet)->Apply([](benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < readers().size(); ++i) b->Arg(static_cast<int64_t>(i));
});

}  // namespace
