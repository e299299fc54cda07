// The real door binary with a caller on a pseudo-terminal: whole visits as
// the caller sees them, and the files the door leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "flow/kvarn.h"
#include "support/e2e.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorSys;

class KvarnVisit : public kvtest::RealDoorTest {
 protected:
  // A remote caller on COM1 who logged on to the board `loggedOnMinutesAgo`
  // minutes ago with `minutesLeft` minutes. Line 11 has blanks around it: a
  // drop file written back has them trimmed.
  static DoorSys caller(int loggedOnMinutesAgo = 0, int minutesLeft = 60) {
    DoorSys d = DoorSys::remote(1);
    d.line(11) = "  SPRINGFIELD  ";
    d.line(19) = std::to_string(minutesLeft);
    d.line(44) = kvtest::clockMinutesAgo(loggedOnMinutesAgo);
    return d;
  }

  static int number(const std::string& text) { return std::stoi(text); }

  // Why a wait failed: what the caller saw and what the door said.
  static std::string seen(const CallerScreen& c, kvtest::DoorProcess& door) {
    return "\n--- caller's screen ---\n" + c.text() + "\n--- door output ---\n" + door.output();
  }
};

TEST_F(KvarnVisit, TitleMenuTwoRestoresAndGoodbye) {
  DoorDir dir;
  dir.writeDoor(caller(60, 500));
  dir.writeModule("MODULE2.EXE", "MODULE2 stand-in: restoring");
  CallerScreen screen;
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen);

  // The title screen.
  ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << seen(screen, *door);
  const auto& logo = kv::kelvarnLogo();
  EXPECT_NE(screen.row(3).find("Ostrell Presents:"), std::string::npos) << seen(screen, *door);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(screen.row(5 + i).substr(12, 53), logo[i]) << i;  // centred: column 13
  EXPECT_NE(screen.row(12).find("The Ultimate Tape Retrieval System"), std::string::npos);

  // The menu, fresh.
  screen.type("\r");
  ASSERT_TRUE(screen.waitFor("Command >")) << seen(screen, *door);
  EXPECT_EQ(screen.row(4).substr(63, 9), "MAIN MENU");
  EXPECT_EQ(screen.row(2).substr(2, 53), logo[0]);
  std::smatch m;
  std::string minutes = screen.row(14);
  ASSERT_TRUE(std::regex_search(minutes, m, std::regex("Minutes Left: (\\d+)"))) << minutes;
  EXPECT_GE(number(m[1]), 498);

  // R hands over to the module, which starts the door again: straight back
  // to the menu, with TIME holding the door's minutes so far.
  int previous = 0;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    size_t mark = screen.receivedSize();
    screen.type(round == 1 ? "r" : "R");
    ASSERT_TRUE(screen.waitForReceived("MODULE2 stand-in: restoring", mark)) << seen(screen, *door);
    ASSERT_TRUE(screen.waitForReceived("Command", mark)) << seen(screen, *door);
    std::string again = screen.received().substr(mark);
    EXPECT_EQ(again.find("Ultimate"), std::string::npos) << "title shown on a return";
    ASSERT_TRUE(screen.waitFor("Command >"));

    std::string time = dir.read("TIME");
    ASSERT_TRUE(std::regex_match(time, m, std::regex("^ (\\d+) \r\n$"))) << time;
    int now = number(m[1]);
    // Only the minutes spent in the door count, not the hour since the
    // board logon: a few seconds of door time make at most one minute.
    EXPECT_LE(now, previous + 1);
    EXPECT_GE(now, previous);
    previous = now;

    minutes = screen.row(14);
    ASSERT_TRUE(std::regex_search(minutes, m, std::regex("Minutes Left: (\\d+)"))) << minutes;
    EXPECT_LE(number(m[1]), 500 - previous);
    EXPECT_GE(number(m[1]), 500 - previous - 2);
  }

  // Goodbye: the log-off road.
  size_t mark = screen.receivedSize();
  screen.type("g");
  auto code = door->waitExit();
  ASSERT_TRUE(code) << seen(screen, *door);
  EXPECT_EQ(*code, 62);
  // The door lets a line without a modem go at once: its last bytes may
  // still be on their way to the caller's screen when it has ended.
  EXPECT_TRUE(screen.waitForReceived("Thanks for calling, JOHN!", mark));
  std::string last = screen.received().substr(mark);
  EXPECT_NE(last.find("Thanks for calling, JOHN!"), std::string::npos) << last;
  // A pseudo-terminal has no modem: no modem command reaches the caller.
  EXPECT_EQ(last.find("ATH1"), std::string::npos) << last;

  auto doorSys = dir.lines("DOOR.SYS");
  ASSERT_EQ(doorSys.size(), 52u);
  EXPECT_EQ(doorSys[10], "SPRINGFIELD");
  EXPECT_LE(number(doorSys[18]), 500 - previous);
  EXPECT_GE(number(doorSys[18]), 500 - previous - 2);

  auto log = dir.lines("KVDOOR.LOG");
  ASSERT_EQ(log.size(), 2u);
  const char* when = "\\d\\d:\\d\\d:\\d\\d on \\d\\d-\\d\\d-\\d{4}\"$";
  EXPECT_TRUE(
      std::regex_match(log[0], std::regex(std::string("^\"JOHN DOE Entered Door at ") + when)))
      << log[0];
  EXPECT_TRUE(
      std::regex_match(log[1], std::regex(std::string("^\"JOHN DOE Logged Off Door at ") + when)))
      << log[1];
  EXPECT_TRUE(dir.exists("NODEIN.NOW"));
  EXPECT_FALSE(dir.exists("LINTEL.ERR")) << dir.read("LINTEL.ERR");
}

TEST_F(KvarnVisit, ATerminalWithoutAnsiIsSentBack) {
  DoorDir dir;
  dir.writeDoor(caller());
  CallerScreen screen;
  screen.answerCursorRequests(false);
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen);
  auto code = door->waitExit();
  ASSERT_TRUE(code) << seen(screen, *door);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(screen.waitForReceived("Returning you to Test BBS\r\n"));
  std::string got = screen.received();
  EXPECT_NE(got.find("Kelvarn requires ANSI.SYS compatibility!\r\nReturning you to Test BBS\r\n"),
            std::string::npos)
      << got;
  EXPECT_FALSE(dir.exists("NODEIN.NOW"));
  EXPECT_FALSE(dir.exists("KVDOOR.LOG"));
  EXPECT_EQ(dir.lines("DOOR.SYS").at(10), "SPRINGFIELD");
}

TEST_F(KvarnVisit, ASecondCallerIsSentBack) {
  DoorDir dir;
  dir.writeDoor(caller());
  dir.write("NODEIN.NOW", "Someone is in Kelvarn\r\n");
  // The directory's lock held, as a visit that still runs holds it.
  const int held = ::open((dir / "KVLOCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &fl), 0);
  CallerScreen screen;
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen);
  ASSERT_TRUE(screen.waitFor("Someone Else Is Currently Using Kelvarn.")) << seen(screen, *door);
  EXPECT_EQ(screen.row(1).substr(19, 40), "Someone Else Is Currently Using Kelvarn.");
  EXPECT_NE(screen.row(2).find("Please Try Again Later."), std::string::npos);
  EXPECT_NE(screen.row(4).find("Returning you to Test BBS"), std::string::npos);
  auto code = door->waitExit();
  ASSERT_TRUE(code) << seen(screen, *door);
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(dir.exists("KVDOOR.LOG"));
  EXPECT_EQ(dir.lines("DOOR.SYS").at(10), "SPRINGFIELD");
  ::close(held);
}

// The caller goes while the menu waits: the carrier-lost road, which writes
// the drop file back and logs how the visit ended.
TEST_F(KvarnVisit, LosingTheCallerAtTheMenuEndsTheVisit) {
  struct Case {
    const char* how;
    std::function<void(CallerScreen&, kvtest::DoorProcess&)> lose;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"line closed", [](CallerScreen&s, kvtest::DoorProcess&) { s.hangUp(); }},
           {"SIGHUP", [](CallerScreen&, kvtest::DoorProcess&d) { d.signal(SIGHUP); }},
           {"SIGTERM", [](CallerScreen&, kvtest::DoorProcess&d) { d.signal(SIGTERM); }},
       }) {
    SCOPED_TRACE(c.how);
    DoorDir dir;
    dir.writeDoor(caller());
    CallerScreen screen;
    auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen);
    ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << seen(screen, *door);
    screen.type("\r");
    ASSERT_TRUE(screen.waitFor("Command >")) << seen(screen, *door);
    c.lose(screen, *door);
    auto code = door->waitExit();
    ASSERT_TRUE(code) << seen(screen, *door);
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(dir.lines("DOOR.SYS").at(10), "SPRINGFIELD");
    const auto log = dir.lines("KVDOOR.LOG");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find(std::string(c.how) == "line closed" ? " Lost Carrier in Door at "
                                                              : " Hung Up in Door at "),
              std::string::npos)
        << log[1];
  }
}

// A module file that may be run but cannot be started: exec fails after the
// door let go of the caller, the console and TIME were written. The door
// takes the visit back: TIME as it was, the line and the console again, a
// word to the caller and LINTEL.ERR, and the menu still answers.
TEST_F(KvarnVisit, AModuleThatFailsToExecKeepsTheCallerAtTheMenu) {
  struct Case {
    const char* what;
    const char* script;
    std::optional<std::string> time;  // TIME before the hand-over (a return entry)
    const char* reason;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no #! line", "no interpreter line, not a program\n", std::nullopt,
            "(Path/File access error)"},
           {"missing interpreter", "#!/nonexistent/sh\necho never\n", " 7 \r\n",
            "(File not found)"},
       }) {
    SCOPED_TRACE(c.what);
    DoorDir dir;
    dir.writeDoor(caller());
    dir.writeScript("MODULE1.EXE", c.script);
    if (c.time) dir.write("TIME", *c.time);
    CallerScreen screen, console;
    console.answerCursorRequests(false);
    auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen,
                                  {{"KVARN_CONSOLE", console.device()}, {"TERM", "xterm"}});
    if (!c.time) {
      ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << seen(screen, *door);
      screen.type("\r");
    }
    ASSERT_TRUE(screen.waitFor("Command >")) << seen(screen, *door);
    screen.type("L");
    ASSERT_TRUE(screen.waitFor("That service is not available right now.")) << seen(screen, *door);
    // The sysop's console is drawn again, and shows the same.
    EXPECT_TRUE(console.waitFor("That service is not available right now.")) << console.text();
    EXPECT_EQ(dir.exists("TIME"), c.time.has_value());
    if (c.time) {
      EXPECT_EQ(dir.read("TIME"), *c.time);
    }
    EXPECT_FALSE(dir.exists("KVVISIT"));
    auto err = dir.lines("LINTEL.ERR");
    ASSERT_EQ(err.size(), 1u);
    EXPECT_NE(err[0].find(std::string("MODULE1.EXE could not be started ") + c.reason +
                          ", caller kept at the menu ON "),
              std::string::npos)
        << err[0];
    // The line is the caller's again: Q is taken and the drop file goes back.
    size_t mark = screen.receivedSize();
    screen.type("q");
    auto code = door->waitExit();
    ASSERT_TRUE(code) << seen(screen, *door);
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(screen.waitForReceived("Thank you for using", mark)) << seen(screen, *door);
    EXPECT_EQ(dir.lines("DOOR.SYS").at(10), "SPRINGFIELD");
    EXPECT_EQ(dir.lines("KVDOOR.LOG").size(), c.time ? 1u : 2u);
  }
}

// Asking the program what it is starts no visit and shows no error screen.
TEST_F(KvarnVisit, HelpAndVersionAnswerAndEndWithZero) {
  for (const char* arg : {"--help", "--version"}) {
    SCOPED_TRACE(arg);
    DoorDir dir;
    kvtest::DoorProcess run(kvtest::kvarnBinary(), {arg}, dir.path(), {});
    auto code = run.waitExit();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    const std::string out = run.output();
    if (std::string(arg) == "--version") {
      EXPECT_EQ(out, "Kelvarn v2.4\n");
    } else {
      EXPECT_EQ(out.rfind("usage: kvarn CONFIGFILE [/N | /%IRQ%]\n", 0), 0u) << out;
    }
    EXPECT_EQ(out.find("ERROR"), std::string::npos);
    EXPECT_FALSE(dir.exists("LINTEL.ERR"));
  }
}

// A sysop console that cannot be opened must not keep the caller out.
TEST_F(KvarnVisit, AConsoleThatCannotBeOpenedIsDoneWithout) {
  DoorDir dir;
  dir.writeDoor(caller());
  CallerScreen screen;
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen,
                                {{"KVARN_CONSOLE", dir / "no-such-terminal"}});
  ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << seen(screen, *door);
  screen.type("\r");
  ASSERT_TRUE(screen.waitFor("Command >")) << seen(screen, *door);
  screen.type("q");
  auto code = door->waitExit();
  ASSERT_TRUE(code) << seen(screen, *door);
  EXPECT_EQ(*code, 0);
  auto err = dir.lines("LINTEL.ERR");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].rfind("Kelvarn: sysop console not available, running without it", 0), 0u)
      << err[0];
}

}  // namespace

namespace {

// Runs that are no visit, with no console (as under most boards): each says
// why in one line on stderr, and LINTEL.ERR names the file or setting (and
// the node, once the drop file has named it).
TEST(KvarnHeadless, EveryEndThatIsNoVisitSaysWhy) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string com1;      // KVARN_COM1, "" for none
    std::string dropFile;  // configuration line 1
    std::string dropBytes;
    std::string says;  // stderr's one line begins with it
    std::string node;  // what the LINTEL.ERR note has after "Kelvarn: "
  };
  const std::string doorSys = DoorSys::remote(1).text();
  const std::vector<Case> cases = {
      {"no arguments",
       {},
       "",
       "DOOR.SYS",
       doorSys,
       "kvarn: no configuration file on the command line",
       ""},
      {"a drop file of no kind the door reads",
       {"KVARN.CFG"},
       "",
       "NODE1.DAT",
       "x\r\n",
       "kvarn: configuration line 1 names no drop file the door reads: ",
       ""},
      {"a descriptor that is not open",
       {"KVARN.CFG"},
       "fd:99",
       "DOOR.SYS",
       doorSys,
       "kvarn: KVARN_COM1=fd:99: ",
       "node 1: "},
      {"a device that does not exist",
       {"KVARN.CFG"},
       "/dev/nonexistent",
       "DOOR.SYS",
       doorSys,
       "kvarn: KVARN_COM1=/dev/nonexistent: ",
       "node 1: "},
      {"a mistyped setting",
       {"KVARN.CFG"},
       "stdi",
       "DOOR.SYS",
       doorSys,
       "kvarn: KVARN_COM1=stdi: ",
       "node 1: "},
      {"an empty DOOR.SYS",
       {"KVARN.CFG"},
       "",
       "DOOR.SYS",
       "",
       "kvarn: DOOR.SYS: too short to be read as a drop file",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DoorDir dir;
    dir.write("KVARN.CFG", kvtest::kvarnConfig(c.dropFile, "Test BBS"));
    dir.write(c.dropFile, c.dropBytes);
    std::map<std::string, std::string> env{{"KVARN_CONSOLE", "none"}};
    if (!c.com1.empty()) env["KVARN_COM1"] = c.com1;
    kvtest::DoorProcess run(kvtest::kvarnBinary(), c.args, dir.path(), env);
    auto code = run.waitExit();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    const std::string out = run.output();
    EXPECT_EQ(out.rfind(c.says, 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // The note says the same, after the Lintelkit line of an error report.
    auto err = dir.lines("LINTEL.ERR");
    ASSERT_FALSE(err.empty());
    const std::string why = out.substr(7, out.size() - 8);  // without "kvarn: " and the line end
    EXPECT_EQ(err.back().rfind("Kelvarn: " + c.node + why + " ON ", 0), 0u) << err.back();
  }
}

}  // namespace
