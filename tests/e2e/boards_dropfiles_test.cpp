// The real door with the drop files WWIV writes at every door entry (all of
// them at once, in lower case): DOOR.SYS line 1 "COM1" without a colon,
// CALLINFO.BBS line 29 the bare port digit, CHAIN.TXT without a logon time,
// and a 144-byte PCBOARD.SYS with nothing beside it. Each must put the
// caller on COM1 and let the visit go its normal way.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <string>

#include "support/e2e.h"
#include "support/tempdir.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;

std::string wwivFixture(const std::string& name) {
  return kvtest::readFile(std::string(KV_SOURCE_DIR) + "/tests/fixtures/boards/wwiv/" + name);
}

class WwivDropFiles : public kvtest::RealDoorTest {};

TEST_F(WwivDropFiles, EachFileWwivWritesPutsTheCallerOnComOne) {
  struct Case {
    const char* file;
    int logoffCode;
  };
  for (const Case c : {Case{"door.sys", 62}, Case{"callinfo.bbs", 1}, Case{"chain.txt", 62},
                       Case{"pcboard.sys", 62}}) {
    SCOPED_TRACE(c.file);
    DoorDir dir;
    dir.write("KVARN.CFG", kvtest::kvarnConfig(c.file, "Test BBS"));
    dir.write(c.file, wwivFixture(c.file));
    CallerScreen screen;
    auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen);
    ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue"))
        << kvtest::visitReport(screen, *door, dir);
    screen.type("\r");
    ASSERT_TRUE(screen.waitFor("Command >")) << kvtest::visitReport(screen, *door, dir);
    screen.type("g");
    ASSERT_TRUE(screen.waitFor("Minutes Used:")) << kvtest::visitReport(screen, *door, dir);
    auto code = door->waitExit();
    ASSERT_TRUE(code) << kvtest::visitReport(screen, *door, dir);
    EXPECT_EQ(*code, c.logoffCode) << kvtest::visitReport(screen, *door, dir);

    const std::string file = c.file;
    if (file == "door.sys") {
      EXPECT_EQ(dir.lines("door.sys").at(0), "COM1") << "line 1 goes back as WWIV wrote it";
    } else if (file == "callinfo.bbs") {
      EXPECT_EQ(dir.lines("callinfo.bbs").at(28), "1");
    } else if (file == "chain.txt") {
      // The minutes of this visit, not the minutes since midnight.
      std::smatch m;
      const std::string text = screen.text();
      ASSERT_TRUE(std::regex_search(text, m, std::regex("Minutes Used: (\\d+)"))) << text;
      EXPECT_LE(std::stoi(m[1]), 1) << text;
      EXPECT_EQ(dir.read("chain.txt"), wwivFixture("chain.txt")) << "never written back";
    } else {
      // Let in with what PCBOARD.SYS holds; the log-off leaves the node
      // record blank past the flags, the 16 bytes after it kept, and no
      // caller log is made up; LINTEL.ERR says once what was left out.
      const std::string pcb = dir.read("pcboard.sys");
      ASSERT_EQ(pcb.size(), 144u);
      EXPECT_EQ(pcb.substr(9, 119), std::string(119, ' '));
      EXPECT_EQ(pcb.substr(128), wwivFixture("pcboard.sys").substr(128));
      const std::string log = dir.read("LINTEL.ERR");
      const std::string note = "Kelvarn: node 1: PCBOARD.SYS without PCBOARD.DAT beside it";
      EXPECT_NE(log.find(note), std::string::npos) << log;
      EXPECT_EQ(log.find(note), log.rfind(note)) << log;
      EXPECT_EQ(log.find("Lintelkit:"), std::string::npos) << log;
      for (const auto& name : {"1", "CALLER", "CALLER1"}) EXPECT_FALSE(dir.exists(name)) << name;
    }
  }
}

// A setting says the caller is on a line and the drop file makes the caller
// local: the door sends nothing, the caller sees the board's "Please
// wait...", so the door says why, once, on stderr and in LINTEL.ERR.
TEST_F(WwivDropFiles, ASettingTheDropFileContradictsIsSaidOnce) {
  struct Case {
    const char* line1;
    bool set;
  };
  for (const Case c : {Case{"COM0", true}, Case{"COM0:", true}, Case{"COM0", false}}) {
    SCOPED_TRACE(std::string(c.line1) + (c.set ? " with KVARN_COM1" : " without"));
    DoorDir dir;
    std::string doorSys = wwivFixture("door.sys");
    doorSys.replace(0, 4, c.line1);
    dir.write("KVARN.CFG", kvtest::kvarnConfig("door.sys", "Test BBS"));
    dir.write("door.sys", doorSys);
    std::map<std::string, std::string> env{{"KVARN_CONSOLE", "none"}};
    if (c.set) env["KVARN_COM1"] = "stdio";
    kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(), env);
    const std::string note = std::string(
                                 "node 1: KVARN_COM1=stdio is set, but DOOR.SYS makes the "
                                 "caller local (its port \"") +
                             c.line1 + "\"): nothing is sent to the caller's line";
    if (c.set) {
      ASSERT_TRUE(kvtest::within(kvtest::kE2eTimeoutMs, [&] {
        return dir.exists("LINTEL.ERR") && dir.read("LINTEL.ERR").find(note) != std::string::npos;
      })) << door.output();
    } else {
      // The local caller waits at the title for the sysop's keyboard.
      ASSERT_TRUE(kvtest::within(kvtest::kE2eTimeoutMs, [&] { return dir.exists("NODEIN.NOW"); }));
    }
    door.signal(SIGTERM);
    auto code = door.waitExit();
    ASSERT_TRUE(code) << door.output();
    EXPECT_EQ(*code, 0) << door.output();
    const std::string log = dir.exists("LINTEL.ERR") ? dir.read("LINTEL.ERR") : "";
    const std::string out = door.output();
    if (c.set) {
      EXPECT_EQ(log.find(note), log.rfind(note)) << log;
      EXPECT_NE(out.find("kvarn: " + note), std::string::npos) << out;
      EXPECT_EQ(out.find(note), out.rfind(note)) << out;
    } else {
      EXPECT_EQ(log.find("makes the caller local"), std::string::npos) << log;
      EXPECT_EQ(out.find("makes the caller local"), std::string::npos) << out;
    }
  }
}

// The same for DOOR32.SYS: the setting is where the caller is taken, and the
// file's other answer is said on stderr as well as in LINTEL.ERR.
TEST_F(WwivDropFiles, ASettingADoor32FileContradictsIsSaidOnStderr) {
  DoorDir dir;
  dir.write("KVARN.CFG", kvtest::kvarnConfig("door32.sys", "Test BBS"));
  dir.write("door32.sys",
            "0\r\n-1\r\n38400\r\nSome BBS\r\n2\r\nJohn Doe\r\nJD\r\n50\r\n59\r\n"
            "1\r\n1\r\n");
  CallerScreen screen;
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen);
  ASSERT_NO_FATAL_FAILURE(kvtest::menuThen(screen, *door, dir, "q", 0));
  const std::string note =
      "DOOR32.SYS of node 1: comm type 0 (local) makes the caller local, but "
      "KVARN_COM1=" +
      screen.device() + " is set: the caller is taken there";
  EXPECT_NE(door->output().find("kvarn: " + note), std::string::npos) << door->output();
  EXPECT_NE(dir.read("LINTEL.ERR").find("Kelvarn: " + note), std::string::npos);
}

}  // namespace
