// The roads out of kinds 1 and 2 that are not a normal visit: a node record
// too short to read, one without a connect speed, board files that are
// missing or too short, values the writers cannot store, writes that fail,
// and where the caller log's records land.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dropfiles/getsys.h"
#include "dropfiles/pcboard_builder.h"
#include "dropfiles/putsys.h"
#include "run/callerstate.h"
#include "run/numbers.h"
#include "support/rig.h"
#include "support/statedump.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Record;
using kvtest::Rig;

// The board's files in the door's directory; an empty optional is a file
// that is not there.
struct Board {
  // Defaults make a board that reads without trouble, so a test changes just the field it is
  // about. Bytes 23-24 name USERS record 1, byte 111 names node 2, and the speed at 18 is filled
  // in because a blank one ends the reading at once.
  std::optional<std::string> pcbSys = Record(128)
                                          .text(0, 2, "-1")
                                          .text(18, 5, "9600")
                                          .i16(23, 1)
                                          .text(25, 15, "JOHN")
                                          .text(84, 25, "JOHN Q PUBLIC")
                                          .i16(109, 60)
                                          .byte(111, 2)
                                          .bytes();
  // Exactly 90 lines, the fewest these tests read without an error: 89 give error 62.
  std::optional<std::string> pcbDat = lines(90);
  // One 400-byte record, which is all that record number 1 needs. A test that names record 2 has
  // to lengthen this too.
  std::optional<std::string> users = Record(400).byte(110, 24).bytes();
  // 258 bytes is the full record; one byte less ends in error 62.
  std::optional<std::string> usersSys = Record(258).text(40, 26, "JANE ROE").byte(149, 23).bytes();
  std::optional<std::string> callerLog;  // CALLER2

  static std::string lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i)
      s += (i == 29 ? "USERS" : i == 30 ? "CALLER" : "LINE") + std::string("\r\n");
    return s;
  }
  // Writes the fields as they stand now, so changes to the board have to come before this call.
  void lay(const Rig& rig) const {
    auto put = [&](const char* name, const std::optional<std::string>& bytes) {
      if (bytes) rig.write(name, *bytes);
    };
    put("PCBOARD.SYS", pcbSys);
    put("PCBOARD.DAT", pcbDat);
    put("USERS", users);
    put("USERS.SYS", usersSys);
    put("CALLER2", callerLog);
  }
};

// Virtual milliseconds of PAUSESECS n: n times 18 ticks of the 18.2 Hz clock.
double pauseMs(int n) { return n * 18 * 1000 / 18.2065; }

// Trailing blanks are cut from each row, so an empty screen is exactly 25 line ends.
std::string screenText(const Rig& rig) {
  std::string s;
  for (int r = 1; r <= 25; ++r) s += kv::rtrim(rig.row(r)) + "\n";
  return s;
}

// Sorted by name because directory order is unspecified; without that, two snapshots of the same
// files could compare unequal. Subdirectories are not descended into.
std::vector<std::pair<std::string, std::string>> filesIn(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::directory_iterator(dir))
    out.emplace_back(e.path().filename().string(), kvtest::readFile(e.path().string()));
  std::sort(out.begin(), out.end());
  return out;
}

// A bare name, so the door looks for the board's files in its own directory, where Board::lay puts
// them.
const char* kindPath(int kind) { return kind == 1 ? "PCBOARD.SYS" : "USERS.SYS"; }

TEST(PcbRoads, ANodeRecordTooShortIsReportedAndEndsTheProgram) {
  struct Case {
    int kind;
    const char* dropPath;
    const char* shown;
    int pause;
  };
  // Kind 2 needs the node record as well as USERS.SYS. Its message names PCBOARD.SYS without the
  // directory of the drop path, and its pause is twice as long.
  for (auto c :
       std::initializer_list<Case>{{1, "NODE1\\PCBOARD.SYS", "Error reading NODE1\\PCBOARD.SYS", 2},
                                   {2, "NODE1\\USERS.SYS", "Error reading PCBOARD.SYS", 4}}) {
    // The empty file and the longest one that is still too short: 127 of the 128 bytes.
    for (size_t bytes : {size_t{0}, size_t{127}}) {
      SCOPED_TRACE(std::string(c.dropPath) + " " + std::to_string(bytes));
      Rig rig;
      // Directory and files are in lower case while the drop path is in capitals with a backslash,
      // so the record is found only if the path is translated.
      fs::create_directories(fs::path(rig.dir.path()) / "node1");
      rig.write("node1/pcboard.sys", Record(128).text(18, 5, "9600").bytes().substr(0, bytes));
      // A whole USERS.SYS, so that for kind 2 the short node record is the one thing wrong.
      rig.write("node1/users.sys", Record(258));
      const auto before = filesIn(rig.dir.path() + "/node1");
      auto& door = *rig.door;
      door.cs.DropFilePath = c.dropPath;
      const kv::CallerState state = door.cs;
      const int64_t t0 = rig.clock.monotonicMs();
      EXPECT_EQ(kvtest::runToEnd([&] { kv::READDROPFILE(door); }), 0);
      // The message fills row 1 and the other 24 rows stay empty.
      EXPECT_EQ(screenText(rig), std::string(c.shown) + "\n" + std::string(24, '\n'));
      EXPECT_EQ(rig.screen.cell(1, 1).attr, 0x07);  // the colour as it was
      EXPECT_GE(rig.screen.bells(), 1);
      // Two seconds come to 2 * 18 * 1000 / 18.2065, about 1977 virtual ms, and four to about
      // 3955. The tolerance of 60 is a little more than one clock tick of 55 ms.
      EXPECT_NEAR(rig.clock.monotonicMs() - t0, pauseMs(c.pause), 60);
      // The kind is settled before the record is read, and nothing from the short record may reach
      // the state.
      EXPECT_EQ(kvtest::dumpChanges(state, door.cs),
                "DropFileType=" + std::to_string(c.kind) + "\n");
      EXPECT_EQ(filesIn(rig.dir.path() + "/node1"), before);
      // This end is a plain message, not the error trap, which would have left a log.
      EXPECT_FALSE(fs::exists(fs::path(rig.dir.path()) / "LINTEL.ERR"));
    }
  }
}

TEST(PcbRoads, NoConnectSpeedEndsAtOnceWithoutAWord) {
  for (int kind : {1, 2}) {
    // Space padding and NUL padding both have to count as no speed. Each is five bytes long, so
    // the later fields keep their offsets.
    for (const std::string& speed : {std::string(5, ' '), std::string(5, '\0')}) {
      SCOPED_TRACE(kind);
      Rig rig;
      Board b;
      b.pcbSys->replace(18, 5, speed);
      b.lay(rig);
      const auto before = filesIn(rig.dir.path());
      auto& door = *rig.door;
      door.cs.DropFilePath = kindPath(kind);
      const int64_t t0 = rig.clock.monotonicMs();
      EXPECT_EQ(kvtest::runToEnd([&] { kv::READDROPFILE(door); }), 0);
      EXPECT_EQ(screenText(rig), std::string(25, '\n'));
      EXPECT_EQ(rig.screen.bells(), 0);
      // The clock is virtual, so an exact zero shows that no pause was made.
      EXPECT_EQ(rig.clock.monotonicMs() - t0, 0);
      EXPECT_EQ(filesIn(rig.dir.path()), before);
    }
  }
}

TEST(PcbRoads, BoardFilesThatCannotBeReadEndThroughTheErrorTrap) {
  struct Case {
    const char* what;
    std::vector<int> kinds;
    // Gets the rig too, because one case changes the environment and not a file.
    std::function<void(Board&, Rig&)> change;
    int16_t error;
  };
  // The expected number follows the cause: 53 for a file that is not there, 62 for one that ends
  // too early, 63 for a USERS record number below 1, and 68 for a drive without its setting.
  const std::vector<Case> cases{
      {"no PCBOARD.SYS", {1, 2}, [](Board& b, Rig&) { b.pcbSys.reset(); }, 53},
      {"USERS record 0",
       {1, 2},
       [](Board& b, Rig&) { b.pcbSys->replace(23, 2, std::string(2, '\0')); },
       63},
      {"USERS record -1", {1, 2}, [](Board& b, Rig&) { b.pcbSys->replace(23, 2, "\xff\xff"); }, 63},
      {"PCBOARD.DAT of 89 lines", {1, 2}, [](Board& b, Rig&) { b.pcbDat = Board::lines(89); }, 62},
      {"PCBDAT names a file that is not there",
       {1},
       [](Board&, Rig& rig) { rig.setEnv("PCBDAT", "ELSEWHERE.DAT"); },
       53},
      {"users file on a drive without its setting",
       {1},
       [](Board& b, Rig&) {
         std::string s;
         for (int i = 1; i <= 90; ++i)
           s += (i == 29 ? "Q:\\PCB\\USERS" : "LINE") + std::string("\r\n");
         b.pcbDat = s;
       },
       68},
      {"no USERS", {1, 2}, [](Board& b, Rig&) { b.users.reset(); }, 53},
      {"USERS without the caller's whole record",
       {1, 2},
       [](Board& b, Rig&) {
         // The length 2 is needed: as a plain C string the literal would end at its NUL, and the
         // record would shrink by a byte and shift each later field.
         b.pcbSys->replace(23, 2, std::string("\x02\x00", 2));
         // Record 2 covers bytes 400 to 799, so it needs 800 bytes; 400 + 399 = 799 leaves it one
         // short.
         b.users = *b.users + std::string(399, ' ');
       },
       62},
      {"no USERS.SYS", {2}, [](Board& b, Rig&) { b.usersSys.reset(); }, 53},
      {"USERS.SYS of 257 bytes", {2}, [](Board& b, Rig&) { b.usersSys->pop_back(); }, 62},
  };
  for (const auto& c : cases) {
    for (int kind : c.kinds) {
      SCOPED_TRACE(std::string(c.what) + ", kind " + std::to_string(kind));
      Rig rig;
      Board b;
      // Before lay, which writes the board as it is at that moment.
      c.change(b, rig);
      b.lay(rig);
      auto& door = *rig.door;
      door.cs.DropFilePath = kindPath(kind);
      EXPECT_EQ(kvtest::runToEnd([&] { kv::READDROPFILE(door); }), 0);
      const std::string log = rig.read("LINTEL.ERR");
      // printNumber brings its own blanks around the number, so 53 appears as "ERROR #  53  in
      // Line".
      EXPECT_NE(log.find("Lintelkit: ERROR # " + kv::printNumber(c.error) + " in Line"),
                std::string::npos)
          << log;
      // First and last match at the same place mean one entry: the trap must not run a second
      // time.
      EXPECT_EQ(log.find("Lintelkit:"), log.rfind("Lintelkit:")) << log;
    }
  }
}

// WWIV writes the 144-byte PCBOARD.SYS and nothing beside it: the caller is
// let in with the record, PCBOARD.SYS goes back, no caller log is invented,
// and one LINTEL.ERR line says what was left out.
TEST(PcbRoads, PcbSysAloneLetsTheCallerInAndSaysWhatWasLeftOut) {
  for (int kind : {1, 2}) {
    for (int16_t logoff : {0, 1}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " log-off " + std::to_string(logoff));
      Rig rig;
      Board b;
      b.pcbDat.reset();
      b.users.reset();
      // Kind 2 keeps USERS.SYS, which is its own drop file.
      if (kind == 1) b.usersSys.reset();
      *b.pcbSys += std::string(16, '\0');  // WWIV's record is 144 bytes
      b.lay(rig);
      auto& door = *rig.door;
      door.cs.DropFilePath = kindPath(kind);
      door.cs.DoorName = "KELVARN";
      // Called without runToEnd, since here the reading has to return and let the visit go on.
      kv::READDROPFILE(door);
      kv::normaliseAfterReading(door.cs);
      EXPECT_EQ(door.cs.BaudRate, "9600");
      EXPECT_EQ(door.cs.StartMinutesLeft, 60);
      EXPECT_EQ(door.cs.UsersFilePath, "");
      const std::string log = rig.read("LINTEL.ERR");
      EXPECT_NE(log.find("Kelvarn: node 2: PCBOARD.SYS without PCBOARD.DAT beside it"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("no caller-log lines are written at a log-off"), std::string::npos);
      door.cs.LogoffRequested = logoff;
      door.cs.MinutesLeft = 42;
      EXPECT_NO_THROW(kv::WRITEDROPFILE(door));
      EXPECT_EQ(rig.read("LINTEL.ERR"), log) << "said once";
      const std::string pcb = rig.read("PCBOARD.SYS");
      ASSERT_EQ(pcb.size(), 144u);
      // The minutes are looked at just for a return to the board, where the 42 set above is stored
      // as 16 bits at offset 109.
      if (logoff == 0) {
        EXPECT_EQ(kvtest::readI16(pcb, 109), 42);
      }
      // The full list of names also catches an invented caller log or a leftover temporary file.
      // filesIn sorts, so the order is fixed.
      std::vector<std::string> names;
      for (const auto& [name, bytes] : filesIn(rig.dir.path())) names.push_back(name);
      const std::vector<std::string> expected =
          kind == 1 ? std::vector<std::string>{"LINTEL.ERR", "PCBOARD.SYS"}
                    : std::vector<std::string>{"LINTEL.ERR", "PCBOARD.SYS", "USERS.SYS"};
      EXPECT_EQ(names, expected);
    }
  }
}

// A door that has read the board and is at its end.
struct Ended {
  // The board is laid before the reading, and the log-off flag is set after it, so that the
  // reading cannot replace the test's choice.
  Ended(int kind, const Board& b, int16_t logoff) {
    b.lay(rig);
    rig.door->cs.DropFilePath = kindPath(kind);
    rig.door->cs.DoorName = "KELVARN";
    kv::READDROPFILE(*rig.door);
    kv::normaliseAfterReading(rig.door->cs);
    rig.door->cs.LogoffRequested = logoff;
  }
  Rig rig;
};

TEST(PcbRoads, AValueUsersSysCannotHoldStopsBeforeAnyFileIsWritten) {
  struct Case {
    const char* what;
    std::function<void(kv::CallerState&)> change;
    int16_t error;
  };
  // The page length is one byte in USERS.SYS, so 256 is the first value that does not fit.
  for (const auto& c :
       std::vector<Case>{{"page length 256", [](kv::CallerState& cs) { cs.PageLength = 256; }, 5},
                         {"minutes used today beyond 16 bits",
                          [](kv::CallerState& cs) {
                            // 32767 is the largest signed 16-bit value; the 10 minutes of
                            // adjustment take the sum to 32777.
                            cs.MinutesUsed = 32767;
                            cs.TimeAdjust = 10;
                          },
                          6}}) {
    SCOPED_TRACE(c.what);
    // With the log-off requested a caller log would be due, so its absence shows that the values
    // are checked before the first write.
    Ended e(2, Board{}, 1);
    const auto before = filesIn(e.rig.dir.path());
    c.change(e.rig.door->cs);
    EXPECT_EQ(kvtest::runToEnd([&] { kv::WRITEDROPFILE(*e.rig.door); }), 0);
    auto after = filesIn(e.rig.dir.path());
    EXPECT_NE(e.rig.read("LINTEL.ERR").find("ERROR # " + kv::printNumber(c.error) + " in Line"),
              std::string::npos);
    // The trap's own log is the one file allowed to be new, so it is taken out before the
    // comparison.
    after.erase(
        std::find_if(after.begin(), after.end(), [](auto& f) { return f.first == "LINTEL.ERR"; }));
    EXPECT_EQ(after, before);  // no caller log either
  }
}

TEST(PcbRoads, AWriteThatFailsEndsThroughTheTrap) {
  struct Case {
    int kind;
    const char* failing;
    // Files that must still hold their bytes from before the write.
    std::vector<const char*> unchanged;
  };
  // The rows also fix the order for kind 2: a failure on PCBOARD.SYS leaves USERS.SYS untouched,
  // so USERS.SYS must not be written first.
  for (const auto& c : std::vector<Case>{{1, "PCBOARD.SYS", {"PCBOARD.SYS"}},
                                         {2, "PCBOARD.SYS", {"PCBOARD.SYS", "USERS.SYS"}},
                                         {1, "CALLER", {}},
                                         {2, "USERS.SYS", {"USERS.SYS"}}}) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.failing);
    Ended e(c.kind, Board{}, 1);
    const auto before = filesIn(e.rig.dir.path());
    // Set after Ended has laid and read the board, so that the failure hits the write-back alone.
    e.rig.files.failWritesMatching = c.failing;
    e.rig.files.failNumber = 61;
    EXPECT_EQ(kvtest::runToEnd([&] { kv::WRITEDROPFILE(*e.rig.door); }), 0);
    EXPECT_NE(e.rig.read("LINTEL.ERR").find("ERROR #  61  in Line"), std::string::npos);
    for (const char* name : c.unchanged) {
      for (const auto& [file, bytes] : before) {
        if (file == name) {
          EXPECT_EQ(e.rig.read(name), bytes) << name;
        }
      }
    }
  }
}

TEST(PcbRoads, CallerLogRecordsGoAfterTheLastWholeRecord) {
  struct Case {
    // No value means no file, which is a different start from an empty file of 0 bytes.
    std::optional<size_t> existing;  // bytes already in the log
    size_t keptBytes;                // of them, left as they were
    size_t size;                     // after the log-off
  };
  // A log-off adds four records of 64 bytes, 256 in all. From 100 bytes one whole record is kept,
  // the 36 bytes behind it are overwritten, and the size becomes 64 + 256 = 320.
  for (auto c : std::initializer_list<Case>{
           {std::nullopt, 0, 256}, {0, 0, 256}, {64, 64, 320}, {100, 64, 320}, {128, 128, 384}}) {
    SCOPED_TRACE(c.existing ? std::to_string(*c.existing) : "none");
    Board b;
    if (c.existing) b.callerLog = std::string(*c.existing, '#');
    Ended e(1, b, 1);
    kv::WRITEDROPFILE(*e.rig.door);
    const std::string log = e.rig.read("CALLER2");
    ASSERT_EQ(log.size(), c.size);
    EXPECT_EQ(log.substr(0, c.keptBytes), std::string(c.keptBytes, '#'));
    EXPECT_EQ(log.substr(c.keptBytes, 28), "      Logged off from (KELVA");
    // The last record is a row of 62 stars with its line end, 64 bytes together.
    EXPECT_EQ(log.substr(log.size() - 64), std::string(62, '*') + "\r\n");
  }
}

TEST(PcbRoads, ReturningToTheBoardWritesNoCallerLog) {
  for (int kind : {1, 2}) {
    Ended e(kind, Board{}, 0);
    kv::WRITEDROPFILE(*e.rig.door);
    EXPECT_FALSE(fs::exists(fs::path(e.rig.dir.path()) / "CALLER2"));
    // The default board is complete, so the note about a missing PCBOARD.DAT is not due either.
    EXPECT_FALSE(fs::exists(fs::path(e.rig.dir.path()) / "LINTEL.ERR"));
  }
}

}  // namespace
