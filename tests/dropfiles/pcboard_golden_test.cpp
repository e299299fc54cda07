// PCBOARD.SYS and USERS.SYS visits through the reader choice and back through
// the writer choice, against golden files:
//
//   tests/fixtures/dropfiles/<case>/state.txt   the caller-state lines the reading changed
//   tests/fixtures/dropfiles/<case>/out/<end>.txt
//       every file of the board after the door end: record files as a hex
//       dump with decimal offsets, text files as lines, unchanged files named
//
// The board's files at the start are built below field by field, so that
// each case says what it holds. KV_UPDATE_GOLDEN=1 rewrites the golden files
// from what the door does (read them before committing: they are the
// expected behaviour).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dropfiles/getsys.h"
#include "dropfiles/pcboard_builder.h"
#include "dropfiles/putsys.h"
#include "run/callerstate.h"
#include "support/rig.h"
#include "support/statedump.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Record;

const fs::path kFixtures = fs::path(KV_SOURCE_DIR) / "tests/fixtures/dropfiles";

bool updating() {
  const char* u = std::getenv("KV_UPDATE_GOLDEN");
  return u && *u && std::string(u) != "0";
}

using Tree = std::map<std::string, std::string>;  // path under the door's directory -> bytes

// PCBOARD.DAT: 90 lines, the users file on line 29 and the caller log on 30.
std::string pcbDat(const std::string& users, const std::string& callers, const char* end) {
  std::string s;
  for (int n = 1; n <= 90; ++n)
    s += (n == 29 ? users : n == 30 ? callers : "PCBOARD.DAT LINE " + std::to_string(n)) + end;
  return s;
}

// A node record of a remote caller in ANSI at 9600, node 2, USERS record 2.
Record pcbSys() {
  return Record(128)
      .text(0, 2, "-1")  // display on
      .text(2, 2, " 0")  // printer off
      .text(4, 2, "-1")  // page bell on
      .text(6, 2, " 0")  // caller alarm off
      .text(8, 1, "S")   // sysop flag
      .text(9, 2, "-1")  // error corrected
      .text(11, 1, "Y")  // graphics
      .text(12, 1, "K")  // kept
      .text(13, 5, "38400")
      .text(18, 5, "9600")
      .i16(23, 2)  // USERS record
      .text(25, 15, "JOHN")
      .text(40, 12, "SECRET")
      .i16(52, 825)  // logged on at 13:45
      .i16(54, 17)   // minutes used
      .text(56, 5, "13:45")
      .i16(61, 1234)     // not used
      .i16(63, 2048)     // download kilobytes
      .text(65, 1, "2")  // conference
      .text(66, 14, "NOT READ 66-79")
      .text(80, 4, " AB")  // kept, written back left-aligned
      .text(84, 25, "JOHN Q PUBLIC")
      .i16(109, 60)  // minutes left
      .byte(111, 2)  // node
      .text(112, 13, "NOT READ 112+")
      .text(125, 1, "2")  // COM2
      .text(126, 2, "XY");
}

// The caller's USERS record.
Record usersRecord(const std::string& name) {
  return Record(400, '.')
      .text(0, 25, name)
      .text(25, 24, "SPRINGFIELD, IL")
      .text(61, 13, "217-555-0102")
      .text(74, 13, "217-555-0101")
      .text(87, 6, "941220")   // last call yymmdd
      .text(98, 1, "N")        // expert
      .text(99, 1, "Z")        // protocol
      .text(101, 6, "941210")  // last scan
      .byte(107, 110)          // level
      .i16(108, 42)            // times on
      .byte(110, 24)           // page length
      .i16(111, 5)             // uploads
      .i16(113, 9)             // downloads
      .text(123, 30, "Likes tapes")
      .text(185, 6, "991231");  // expiry
}

std::string users() {
  return usersRecord("SOMEONE ELSE").bytes() + usersRecord("JOHN Q PUBLIC").bytes();
}

// USERS.SYS as a Linux board writes it: NUL padding, binary values around.
Record usersSys() {
  return Record(258, '\0')
      .text(0, 39, "USERS.SYS HEADER", '\0')
      .text(40, 26, "JANE ROE", '\0')
      .text(66, 25, "PORTLAND, OR", '\0')
      .text(91, 13, "TAPES", '\0')
      .text(104, 14, "503-555-0102")
      .text(118, 14, "503-555-0101")
      .i16(132, 34000)  // date of the last call
      .text(134, 6, "09:00 ")
      .byte(140, 1)       // expert
      .text(141, 1, "X")  // protocol
      .i16(145, 32767)    // level: the sysop's +1 goes past 16 bits
      .i16(147, 12)       // times on
      .byte(149, 23)      // page length
      .i16(150, 3)        // uploads
      .i16(152, 4)        // downloads
      .i32(154, 123456)   // kept
      .text(158, 31, "Sysop's friend", '\0')
      .text(189, 31, "NOT READ 189-219", '\0')
      .i16(220, 30)  // minutes used today
      .i16(226, -2)
      .i32(228, 100000)
      .i32(232, -5)
      .byte(236, 7)
      .text(237, 13, "NOT READ 237+", '\0')
      .i32(250, 70000)  // kept, wider than 16 bits
      .i32(254, 4);     // messages left
}

struct Case {
  const char* name;
  const char* dropPath;  // DropFilePath as the start-up leaves it
  std::map<std::string, std::string> env;
  std::function<Tree()> files;
};

const std::map<std::string, std::string> kDriveC{{"KVARN_DRIVE_C", "c"}};

const Case kCases[] = {
    // DOS paths everywhere, PCBOARD.DAT beside PCBOARD.SYS, node 2, no caller log yet.
    {"pcbsys", "C:\\PCB\\PCBOARD.SYS", kDriveC,
     [] {
       return Tree{
           {"c/PCB/PCBOARD.SYS", pcbSys()},
           {"c/PCB/PCBOARD.DAT", pcbDat("C:\\PCB\\MAIN\\USERS", "C:\\PCB\\MAIN\\CALLER", "\r\n")},
           {"c/PCB/MAIN/USERS", users()}};
     }},
    // A Linux board: lower-case names, a 144-byte PCBOARD.SYS with NUL
    // padding, PCBDAT naming an LF-only file, a local caller on node 0 and a
    // caller log that already holds two records.
    {"pcbsys-linux",
     "NODE1/PCBOARD.SYS",
     {{"PCBDAT", "CONFIG/PCBOARD.DAT"}},
     [] {
       std::string pcb = pcbSys()
                             .text(13, 5, "0", '\0')
                             .text(18, 5, "Local", '\0')
                             .text(25, 15, "JOHN", '\0')
                             .text(40, 12, "SECRET", '\0')
                             .text(84, 25, "JOHN Q PUBLIC", '\0')
                             .byte(111, 0)
                             .text(125, 1, "0")
                             .bytes();
       pcb += std::string("EXTENDED\0\x01\x02\xff TAIL", 16);
       std::string log;
       for (const char* line : {"OLDER CALLER LINE ONE", "OLDER CALLER LINE TWO"})
         log += Record(62).text(0, 62, line).bytes() + "\r\n";
       return Tree{{"node1/pcboard.sys", pcb},
                   {"config/pcboard.dat", pcbDat("main/users", "main/caller", "\n")},
                   {"main/users", users()},
                   {"main/caller", log}};
     }},
    // USERS.SYS with PCBOARD.SYS beside it, node 3, a remote caller. The
    // name, password and minutes used of PCBOARD.SYS are not this kind's.
    {"usersys", "C:\\PCB\\USERS.SYS", kDriveC,
     [] {
       return Tree{
           {"c/PCB/PCBOARD.SYS", pcbSys().text(25, 15, "JANE").byte(111, 3)},
           {"c/PCB/USERS.SYS", usersSys()},
           {"c/PCB/PCBOARD.DAT", pcbDat("C:\\PCB\\MAIN\\USERS", "C:\\PCB\\MAIN\\CALLER", "\r\n")},
           {"c/PCB/MAIN/USERS", users()}};
     }},
    // The same board with a local caller on node 1: no caller log on log-off.
    {"usersys-local", "C:\\PCB\\USERS.SYS", kDriveC,
     [] {
       return Tree{
           {"c/PCB/PCBOARD.SYS", pcbSys().text(18, 5, "LOCAL").text(25, 15, "JANE").byte(111, 1)},
           {"c/PCB/USERS.SYS", usersSys()},
           {"c/PCB/PCBOARD.DAT", pcbDat("C:\\PCB\\MAIN\\USERS", "C:\\PCB\\MAIN\\CALLER", "\r\n")},
           {"c/PCB/MAIN/USERS", users()}};
     }},
};

// The three ends, each as the door end leaves the state before the writer
// runs: the time bookkeeping at the end's clock, the sysop's changes.
struct End {
  const char* name;
  std::function<void(kvtest::Rig&, kv::CallerState&)> apply;
};

void bookkeepingAfter(kvtest::Rig& rig, kv::CallerState& cs, int64_t ms) {
  rig.clock.advance(ms);
  auto t = rig.clock.now();
  kv::timeBookkeeping(cs, t.hour, t.minute);
}

const End kEnds[] = {
    {"back", [](kvtest::Rig& rig, kv::CallerState& cs) { bookkeepingAfter(rig, cs, 7 * 60'000); }},
    {"logoff",
     [](kvtest::Rig& rig, kv::CallerState& cs) {
       // A return entry after an earlier run; the sysop took 5 minutes,
       // raised the level and switched the printer.
       cs.PriorMinutesUsed = 12;
       cs.TimeAdjust = 5;
       cs.SecurityLevel += 1;
       cs.PrinterOn = cs.PrinterOn == -1 ? 0 : -1;
       bookkeepingAfter(rig, cs, 20 * 60'000);
       cs.LogoffRequested = 1;
     }},
    {"carrier", [](kvtest::Rig& rig, kv::CallerState& cs) { bookkeepingAfter(rig, cs, 150'000); }},
};

Tree treeOf(const fs::path& root) {
  Tree t;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file())
      t[fs::relative(e.path(), root).generic_string()] = kvtest::readFile(e.path().string());
  return t;
}

bool isText(const std::string& b) {
  return std::all_of(b.begin(), b.end(), [](char c) {
    return c == '\r' || c == '\n' || (static_cast<unsigned char>(c) >= 32 && c != 127);
  });
}

std::string textDump(const std::string& b) {
  std::string out;
  size_t i = 0;
  while (i < b.size()) {
    size_t e = b.find('\n', i);
    std::string line = b.substr(i, e == std::string::npos ? std::string::npos : e - i);
    std::string mark = e == std::string::npos ? "" : "<LF>";
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      mark = "<CR>" + mark;
    }
    out += "  " + line + mark + "\n";
    i = e == std::string::npos ? b.size() : e + 1;
  }
  return out;
}

// Every file after the end against the files at the start.
std::string describe(const Tree& after, const Tree& before) {
  std::string out;
  for (const auto& [path, bytes] : after) {
    auto was = before.find(path);
    const char* how = was == before.end() ? "new" : was->second == bytes ? "unchanged" : "changed";
    out += "== " + path + " (" + std::to_string(bytes.size()) + " bytes, " + how + ")\n";
    if (was != before.end() && was->second == bytes) continue;
    out += isText(bytes) ? textDump(bytes) : kvtest::hexDump(bytes);
  }
  for (const auto& [path, bytes] : before)
    if (!after.count(path)) out += "== " + path + " (gone)\n";
  return out;
}

// A door whose start-up has just prepared DropFilePath, the case's board
// files in place under the door's current directory.
struct Visit {
  explicit Visit(const Case& c) : files(c.files()) {
    for (const auto& [k, v] : c.env) rig.setEnv(k, v);
    for (const auto& [path, bytes] : files) {
      fs::create_directories((root / path).parent_path());
      kvtest::writeFile((root / path).string(), bytes);
    }
    kv::CallerState& cs = rig.door->cs;
    auto t = rig.clock.now();
    cs.DoorName = "KELVARN";
    cs.BoardName = "KELVARN TAPE BBS";
    cs.DropFilePath = c.dropPath;
    cs.TimeAdjust = 0;
    cs.LineEnd = "\r\n";
    cs.DoorStartMinute = static_cast<int16_t>(t.hour * 60 + t.minute);
    cs.LastKeySecond = pc::secondsSinceMidnight(t);
  }
  void read() {
    kv::READDROPFILE(*rig.door);
    kv::normaliseAfterReading(rig.door->cs);
  }
  kvtest::Rig rig;
  fs::path root = rig.dir.path();
  Tree files;
};

void expectGolden(const fs::path& golden, const std::string& actual) {
  if (updating()) {
    fs::create_directories(golden.parent_path());
    kvtest::writeFile(golden.string(), actual);
  }
  EXPECT_EQ(actual, kvtest::readFile(golden.string())) << golden;
}

class PcbGolden : public ::testing::TestWithParam<Case> {};

TEST_P(PcbGolden, ReadingGivesTheCallerState) {
  const Case& c = GetParam();
  Visit v(c);
  const kv::CallerState before = v.rig.door->cs;
  v.read();
  expectGolden(kFixtures / c.name / "state.txt", kvtest::dumpChanges(before, v.rig.door->cs));
  // The board's files are only read.
  EXPECT_EQ(describe(treeOf(v.root), v.files), describe(v.files, v.files));
}

TEST_P(PcbGolden, EachDoorEndWritesTheBoardsFilesBack) {
  const Case& c = GetParam();
  for (const End& end : kEnds) {
    SCOPED_TRACE(end.name);
    Visit v(c);
    v.read();
    end.apply(v.rig, v.rig.door->cs);
    kv::WRITEDROPFILE(*v.rig.door);
    // LINTEL.ERR or a stray temporary would show up here as a new file.
    expectGolden(kFixtures / c.name / "out" / (std::string(end.name) + ".txt"),
                 describe(treeOf(v.root), v.files));
  }
}

INSTANTIATE_TEST_SUITE_P(DropFiles, PcbGolden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
