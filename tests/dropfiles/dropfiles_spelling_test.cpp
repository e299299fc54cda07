// Which file the door reads and writes back when the board's directory
// holds more than one spelling of the drop file's name: the one the
// configuration names, in its own spelling first, then without regard to
// case; and the write-back goes to the file that was read.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>

#include "dropfiles/dropio.h"
#include "dropfiles/dropkinds.h"
#include "flow/lintel.h"
#include "flow/lintel_fixtures.h"
#include "support/fakes.h"
#include "support/rig.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Rig;

TEST(DropPathSpelling, TheStartUpKeepsTheBoardsLettersBesideTheUpperCasedPath) {
  pc::FakeEnv env;
  env.vars["PCBDRIVE"] = "/srv/Bbs";
  env.vars["PCBDIR"] = "/Node1";
  struct Case {
    const char* line;
    const char* upper;
    const char* spelling;
  };
  for (auto c : std::initializer_list<Case>{
           {"  /home/bbs/node1/door.sys  ", "/HOME/BBS/NODE1/DOOR.SYS", "/home/bbs/node1/door.sys"},
           {"C:\\Node1\\Door.Sys", "C:\\NODE1\\DOOR.SYS", "C:\\Node1\\Door.Sys"},
           // Tokens in any case; the values go in as given, once each.
           {"%pcbdrive%%PCBDIR%/door.sys", "/srv/Bbs/Node1/DOOR.SYS", "/srv/Bbs/Node1/door.sys"},
           {"%PCBDIR%/x/%pcbdir%/door.sys", "/Node1/X/%PCBDIR%/DOOR.SYS",
            "/Node1/x/%pcbdir%/door.sys"}}) {
    SCOPED_TRACE(c.line);
    const kv::drop::PreparedDropPath p = kv::drop::prepareDropPath(c.line, pc::Settings::read(env));
    EXPECT_EQ(p.upper, c.upper);
    EXPECT_EQ(p.spelling, c.spelling);
  }
}

TEST(DropPathSpelling, APathDerivedFromTheDropFileTakesTheBoardsLetters) {
  struct Case {
    const char* spelling;
    const char* upperPath;
    const char* expected;
  };
  for (auto c : std::initializer_list<Case>{
           {"/bbs/Node1/door.sys", "/BBS/NODE1/DOOR.SYS", "/bbs/Node1/door.sys"},
           // The companion DOOR.SYS of a USERINFO.DAT, PCBOARD.SYS beside
           // USERS.SYS, PCBOARD.DAT beside PCBOARD.SYS.
           {"/bbs/Node1/userinfo.dat", "/BBS/NODE1/DOOR.SYS", "/bbs/Node1/door.sys"},
           {"/bbs/Node1/USERINFO.DAT", "/BBS/NODE1/DOOR.SYS", "/bbs/Node1/DOOR.SYS"},
           {"/bbs/Node1/UserInfo.dat", "/BBS/NODE1/DOOR.SYS", "/bbs/Node1/DOOR.SYS"},
           {"/bbs/pcb/users.sys", "/BBS/PCB/PCBOARD.SYS", "/bbs/pcb/pcboard.sys"},
           {"/bbs/pcb/pcboard.sys", "/BBS/PCB/PCBOARD.DAT", "/bbs/pcb/pcboard.dat"},
           // Anything else is not the board's drop-file path to spell.
           {"/bbs/pcb/pcboard.sys", "/OTHER/PCBOARD.DAT", "/OTHER/PCBOARD.DAT"},
           {"", "/BBS/NODE1/DOOR.SYS", "/BBS/NODE1/DOOR.SYS"}}) {
    SCOPED_TRACE(c.spelling);
    EXPECT_EQ(kv::drop::spelledLike(c.spelling, c.upperPath), c.expected);
  }
}

// The board's file and a stale one beside it with another spelling.
struct TwoSpellings {
  const char* what;
  const char* configured;  // configuration line 1 (relative to the door's directory)
  const char* boards;      // the file the board wrote
  const char* stale;       // the leftover with another spelling ("" for none)
  const char* userInfo;    // a USERINFO.DAT beside them ("" for none)
};

void PrintTo(const TwoSpellings& c, std::ostream* os) { *os << c.what; }

class BothSpellings : public ::testing::TestWithParam<TwoSpellings> {};

TEST_P(BothSpellings, TheBoardsFileIsReadAndGetsTheWriteBack) {
  const TwoSpellings& c = GetParam();
  Rig rig;
  fs::create_directories(rig.dir / "node1");
  lintest::DoorSysCaller board;
  board.port = "COM0:";  // local: no port in the way
  board.name = "BOARD CALLER";
  board.minutesLeft = 45;
  lintest::DoorSysCaller old = board;
  old.name = "STALE CALLER";
  old.minutesLeft = 5;
  const std::string staleBytes = lintest::doorSys(old);
  rig.write(std::string("node1/") + c.boards, lintest::doorSys(board));
  if (*c.stale) rig.write(std::string("node1/") + c.stale, staleBytes);
  if (*c.userInfo)
    rig.write(std::string("node1/") + c.userInfo,
              "BOARD CALLER\r\nLOCAL\r\n\r\nY\r\nN\r\n14:00\r\n\r\n45\r\n");
  rig.write("KV.CFG", lintest::config(c.configured));
  rig.platform.commandLine = rig.dir / "KV.CFG";
  kv::Door& d = *rig.door;
  kv::DOORSTART(d);
  EXPECT_EQ(d.cs.UserName, "BOARD CALLER");
  EXPECT_EQ(d.cs.StartMinutesLeft, 45);

  d.cs.MinutesLeft = 33;
  kv::WRITEDROPFILE(d);
  const auto written = kvtest::readFile(rig.dir / (std::string("node1/") + c.boards));
  EXPECT_NE(written.find("\r\nBOARD CALLER\r\n"), std::string::npos);
  EXPECT_NE(written.find("\r\n33\r\n"), std::string::npos) << "the minutes left went back";
  if (*c.stale) {
    EXPECT_EQ(rig.read(std::string("node1/") + c.stale), staleBytes);
  }
  // No third spelling was made.
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(rig.dir / "node1")) ++files;
  EXPECT_EQ(files, 1 + (*c.stale ? 1 : 0) + (*c.userInfo ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BothSpellings,
    ::testing::Values(
        TwoSpellings{"lower-case board, stale upper", "node1/door.sys", "door.sys", "DOOR.SYS", ""},
        TwoSpellings{"upper-case board, stale lower", "NODE1/DOOR.SYS", "DOOR.SYS", "door.sys", ""},
        TwoSpellings{"mixed case named, found without regard to case", "Node1/Door.Sys", "door.sys",
                     "", ""},
        TwoSpellings{"companion of a lower-case USERINFO.DAT", "node1/userinfo.dat", "door.sys",
                     "DOOR.SYS", "userinfo.dat"}),
    [](const auto& param) {
      std::string n;
      for (char ch : std::string(param.param.what)) n += std::isalnum((unsigned char)ch) ? ch : '_';
      return n;
    });

}  // namespace
