// The real door with a DOOR32.SYS as a Linux board hands it over: the
// caller's socket inherited on the descriptor line 2 names, and no KVARN_COMn
// setting at all. The test holds the other end of the socket and relays it
// to a terminal emulator, which answers the ANSI test as a caller's would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/e2e.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;

using Relay = kvtest::SocketRelay;

class Door32Visit : public kvtest::RealDoorTest {};

TEST_F(Door32Visit, ACallerOnTheSocketLineTwoNamesWithNoComSetting) {
  // The caller's end is closed on exec; the door's end is inherited, as a
  // board leaves it.
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(::fcntl(sv[0], F_SETFD, FD_CLOEXEC), 0);
  const int doorEnd = sv[1];
  ASSERT_GT(doorEnd, 2);

  DoorDir dir;
  dir.write("KVARN.CFG", kvtest::kvarnConfig("door32.sys", "Test BBS"));
  const std::string door32 = "2\n" + std::to_string(doorEnd) +
                             "\n38400\nMystic BBS v1.12 A47\n17\nJohn Doe\nJD\n20\n45\n1\n1\n";
  dir.write("door32.sys", door32);

  CallerScreen screen;
  Relay relay(sv[0], screen.device());
  ASSERT_TRUE(relay.ok());
  // No KVARN_ setting of any kind: DoorProcess drops the test's own.
  kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(), {});
  ::close(doorEnd);

  ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue"))
      << kvtest::visitReport(screen, door, dir);
  screen.type("\r");
  ASSERT_TRUE(screen.waitFor("Command >")) << kvtest::visitReport(screen, door, dir);
  EXPECT_NE(screen.text().find("MAIN MENU"), std::string::npos) << "ANSI test passed";
  screen.type("q");
  auto code = door.waitExit();
  ASSERT_TRUE(code) << kvtest::visitReport(screen, door, dir);
  EXPECT_EQ(*code, 0) << kvtest::visitReport(screen, door, dir);
  EXPECT_TRUE(screen.waitFor("Please wait while Test BBS reloads."))
      << kvtest::visitReport(screen, door, dir);
  // The obvious road (comm type 2 on a live socket) leaves no note; the
  // board's file is never written back.
  EXPECT_FALSE(dir.exists("LINTEL.ERR")) << dir.read("LINTEL.ERR");
  EXPECT_EQ(dir.read("door32.sys"), door32);
  ::close(sv[0]);
}

// The guide's door script for such a board, as printed (the door
// directory the test's own), with kvarn found on PATH as after an install.
TEST_F(Door32Visit, TheGuidesDoorScriptServesTheCallerOnTheSocket) {
  const std::string printed = kvtest::guideScript("### DOOR32.SYS with a socket handle");
  ASSERT_NE(printed.find("run-node1.sh KVARN1.CFG"), std::string::npos) << printed;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(::fcntl(sv[0], F_SETFD, FD_CLOEXEC), 0);
  DoorDir dir;
  dir.writeScript("node1.sh",
                  kvtest::withPaths(printed, {{"/home/bbs/doors/kelvarn", dir.path()}}));
  // board-node.sh, copied as the guide says, does the clean-up.
  dir.writeScript("run-node1.sh", kvtest::readFile(kvtest::example("board-node.sh")));
  dir.write("KVARN1.CFG", kvtest::kvarnConfig("door32.sys", "Test BBS"));
  dir.write("door32.sys", "2\n" + std::to_string(sv[1]) +
                              "\n38400\nMystic BBS v1.12 A47\n17\nJohn Doe\nJD\n20\n45\n1\n1\n");
  CallerScreen screen;
  Relay relay(sv[0], screen.device());
  ASSERT_TRUE(relay.ok());
  const std::string path = std::string(KV_BINARY_DIR) + ":" + ::getenv("PATH");
  kvtest::DoorProcess door(dir / "node1.sh", {}, "/", {{"PATH", path}});
  ::close(sv[1]);
  // The board learns of the log-off; the directory is cleaned.
  ASSERT_NO_FATAL_FAILURE(kvtest::menuThen(screen, door, dir, "g", 62));
  kvtest::expectCleaned(dir.path());
  ::close(sv[0]);
}

// A board that runs the door on the caller's pseudo-terminal and writes
// comm type 2 with no handle (-1): the caller is on stdio, and the sysop's
// console stays off that terminal (it would hand the caller the sysop keys).
TEST_F(Door32Visit, ATelnetCallerWithoutAHandleIsTakenOnStdio) {
  DoorDir dir;
  dir.write("KVARN.CFG", kvtest::kvarnConfig("DOOR32.SYS", "Test BBS"));
  const std::string door32 =
      "2\r\n-1\r\n38400\r\nEnigma 1/2\r\n12\r\nJohn Doe\r\nJD\r\n20\r\n45\r\n1\r\n4\r\n";
  dir.write("DOOR32.SYS", door32);
  CallerScreen screen;
  kvtest::ChildSetup setup;
  setup.terminal = screen.device();
  kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(), {}, setup);

  ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue"))
      << kvtest::visitReport(screen, door, dir);
  screen.type("\r");
  ASSERT_TRUE(screen.waitFor("Command >")) << kvtest::visitReport(screen, door, dir);
  EXPECT_EQ(screen.text().find("HOME=Help"), std::string::npos) << "the sysop's status line";
  screen.type("q");
  auto code = door.waitExit();
  ASSERT_TRUE(code) << kvtest::visitReport(screen, door, dir);
  EXPECT_EQ(*code, 0) << kvtest::visitReport(screen, door, dir);
  ASSERT_TRUE(dir.exists("LINTEL.ERR"));
  EXPECT_NE(dir.read("LINTEL.ERR")
                .find("Kelvarn: DOOR32.SYS of node 4: comm type 2 (telnet), but line 2 (\"-1\") "
                      "names no descriptor: the caller is taken on stdio (a terminal)"),
            std::string::npos)
      << dir.read("LINTEL.ERR");
  EXPECT_EQ(dir.read("DOOR32.SYS"), door32);
}

// What the door sent on a socket it must leave alone, once the visit is over.
std::string drained(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return got;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// Boards that run the door on a pseudo-terminal they relay, writing comm
// type 0: WWIV names the caller's socket (still open) on line 2, Synchronet
// writes -1 and a TERM with no terminfo entry. The caller is on stdio, the
// socket is never touched, and no sysop console is drawn on the caller's
// screen.
TEST_F(Door32Visit, CommTypeZeroWithAPseudoTerminalOnStdioIsTheCaller) {
  struct Case {
    const char* board;
    bool socketOnLine2;
    const char* term;
  };
  for (const Case c :
       {Case{"WWIV 5.9.0", true, "xterm"}, Case{"Synchronet 3.20", false, "ansi-bbs"},
        Case{"Synchronet 3.20", false, "xterm"}}) {
    SCOPED_TRACE(std::string(c.board) + " TERM=" + c.term);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(::fcntl(sv[0], F_SETFD, FD_CLOEXEC), 0);
    DoorDir dir;
    dir.write("KVARN.CFG", kvtest::kvarnConfig("door32.sys", "Test BBS"));
    const std::string handle = c.socketOnLine2 ? std::to_string(sv[1]) : "-1";
    dir.write("door32.sys", "0\r\n" + handle + "\r\n38400\r\n" + c.board +
                                "\r\n2\r\nJohn Doe\r\nJdoe\r\n50\r\n59\r\n1\r\n1\r\n");
    CallerScreen screen;
    kvtest::ChildSetup setup;
    setup.terminal = screen.device();
    kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(), {{"TERM", c.term}},
                             setup);
    ::close(sv[1]);

    ASSERT_NO_FATAL_FAILURE(kvtest::menuThen(screen, door, dir, "q", 0));
    EXPECT_EQ(screen.text().find("HOME=Help"), std::string::npos)
        << kvtest::visitReport(screen, door, dir);
    EXPECT_EQ(screen.received().find("ANSI.SYS compatibility"), std::string::npos);
    EXPECT_EQ(drained(sv[0]), "") << "the board's socket is left alone";
    ::close(sv[0]);
  }
}

// A console that cannot start on the door's own terminal (no terminfo entry
// for TERM) says so, and the visit goes on without it.
TEST_F(Door32Visit, AConsoleThatCannotStartIsSaidAndTheVisitGoesOn) {
  DoorDir dir;
  dir.writeDoor(kvtest::DoorSys::remote(1));
  CallerScreen caller, sysop;
  kvtest::ChildSetup setup;
  setup.terminal = sysop.device();
  kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(),
                           {{"TERM", "ansi-bbs"}, {"KVARN_COM1", caller.device()}}, setup);
  ASSERT_NO_FATAL_FAILURE(kvtest::menuThen(caller, door, dir, "q", 0));
  ASSERT_TRUE(dir.exists("LINTEL.ERR"));
  EXPECT_NE(dir.read("LINTEL.ERR")
                .find("Kelvarn: sysop console not available, running without it: the door's "
                      "terminal: TERM=ansi-bbs is not a known terminal type"),
            std::string::npos)
      << dir.read("LINTEL.ERR");
}

}  // namespace
