// Drop files as the board hands them over, through the reader choice and
// back through the writer choice, against golden files:
//
//   tests/fixtures/dropfiles/<case>/in/         the board's directory at the start
//   tests/fixtures/dropfiles/<case>/state.txt   the caller-state lines the reading changed
//   tests/fixtures/dropfiles/<case>/out/<end>/  the directory after each door end
//
// KV_UPDATE_GOLDEN=1 rewrites state.txt and out/ from what the door does
// (read them before committing: they are the expected behaviour).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "run/callerstate.h"
#include "support/rig.h"
#include "support/statedump.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KV_SOURCE_DIR) / "tests/fixtures/dropfiles";

bool updating() {
  const char* u = std::getenv("KV_UPDATE_GOLDEN");
  return u && *u && std::string(u) != "0";
}

struct Case {
  const char* name;
  const char* dropPath;     // DropFilePath as the start-up leaves it
  const char* configAfter;  // configuration lines after line 4
};

const Case kCases[] = {
    {"doorsys", "NODE1\\DOOR.SYS", ""},
    {"doorsys-linux", "NODE1\\DOOR.SYS", ""},  // door.sys, LF / CR / CR LF, Ctrl-Z, NULs
    {"callinfo", "NODE1\\CALLINFO.BBS", ""},
    {"callinfo-short", "NODE1\\CALLINFO.BBS", ""},  // 30 lines, LF, speed outside the table
    {"dorinfo", "NODE1\\DORINFO3.DEF", ""},
    {"dorinfo-local", "NODE1\\DORINFO1.DEF", ""},  // COM0, 12 lines, LF
    {"sfdoors", "NODE1\\SFDOORS.DAT", ""},
    {"chain", "NODE1\\CHAIN.TXT", ""},
    {"userinfo", "NODE1\\USERINFO.DAT", ""},
    {"gtuser", "NODE1\\GTUSER.BBS", "2\r\n3\r\nRESERVED\r\nY\r\n"},
};

// The three ends, each as the door end would leave the state before the
// writer runs: the time bookkeeping at the end's clock, the sysop's changes.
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

std::string slurp(const fs::path& p) { return kvtest::readFile(p.string()); }

// The files of a directory, sorted by name, with their bytes.
std::vector<std::pair<std::string, std::string>> filesIn(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out.emplace_back(e.path().filename().string(), slurp(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

// A door whose start-up has just prepared DropFilePath, with the case's
// directory in place as NODE1 under the door's current directory.
struct Visit {
  explicit Visit(const Case& c) {
    fs::create_directories(node);
    for (const auto& e : fs::directory_iterator(kFixtures / c.name / "in"))
      fs::copy_file(e.path(), node / e.path().filename());
    kv::CallerState& cs = rig.door->cs;
    auto t = rig.clock.now();
    cs.DoorName = "KELVARN";
    cs.BoardName = "KELVARN TAPE BBS";
    cs.DropFilePath = c.dropPath;
    cs.TimeAdjust = 0;
    cs.LineEnd = "\r\n";
    cs.DoorStartMinute = static_cast<int16_t>(t.hour * 60 + t.minute);
    cs.LastKeySecond = pc::secondsSinceMidnight(t);
    rig.door->config = pc::TextReader(std::string(c.dropPath) +
                                      "\r\nKELVARN TAPE BBS\r\nthree\r\nfour\r\n" + c.configAfter);
    for (int i = 0; i < 4; ++i) rig.door->config->readLine();
  }
  // The reader choice and the normalisation, as the start-up runs them.
  void read() {
    kv::READDROPFILE(*rig.door);
    kv::normaliseAfterReading(rig.door->cs);
  }
  kvtest::Rig rig;
  fs::path node = fs::path(rig.dir.path()) / "node1";
};

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, ReadingGivesTheCallerState) {
  const Case& c = GetParam();
  Visit v(c);
  const kv::CallerState before = v.rig.door->cs;
  v.read();
  const std::string changes = kvtest::dumpChanges(before, v.rig.door->cs);
  const fs::path golden = kFixtures / c.name / "state.txt";
  if (updating()) kvtest::writeFile(golden.string(), changes);
  EXPECT_EQ(changes, slurp(golden));
  // The board's files are only read.
  EXPECT_EQ(filesIn(v.node), filesIn(kFixtures / c.name / "in"));
}

TEST_P(Golden, EachDoorEndWritesTheBoardsFilesBack) {
  const Case& c = GetParam();
  for (const End& end : kEnds) {
    SCOPED_TRACE(end.name);
    Visit v(c);
    v.read();
    end.apply(v.rig, v.rig.door->cs);
    kv::WRITEDROPFILE(*v.rig.door);
    const fs::path golden = kFixtures / c.name / "out" / end.name;
    if (updating()) {
      fs::remove_all(golden);
      fs::create_directories(golden);
      for (const auto& [name, bytes] : filesIn(v.node))
        kvtest::writeFile((golden / name).string(), bytes);
    }
    EXPECT_EQ(filesIn(v.node), filesIn(golden));
    // Nothing is left beside the board's files (no temporary of the replace).
    EXPECT_EQ(filesIn(v.node).size(), filesIn(kFixtures / c.name / "in").size());
    EXPECT_FALSE(fs::exists(fs::path(v.rig.dir.path()) / "LINTEL.ERR"));
  }
}

INSTANTIATE_TEST_SUITE_P(DropFiles, Golden, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = i.param.name;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
