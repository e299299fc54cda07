// The per-board scripts of the sysop's guide (examples/boards/), run as the
// guide says: copied with board-node.sh into the door directory and started
// the way each board starts a door, with the board itself replaced by what
// it hands the door (its drop files as it writes them, its descriptors, its
// environment). Each visit reaches the menu, goes into the demo's list
// module and back, and logs off; the directory is cleaned.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/telnetclient.h"
#include "support/tempdir.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorProcess;
using kvtest::example;
using kvtest::withPrograms;

std::string wwiv(const std::string& name) {
  return kvtest::readFile(std::string(KV_SOURCE_DIR) + "/tests/fixtures/boards/wwiv/" + name);
}

// A DOOR32.SYS as a board writes it (CR LF lines).
std::string door32(const std::string& commType, const std::string& handle, const std::string& board,
                   const std::string& minutes, const std::string& node = "1") {
  std::string s;
  for (const std::string& l :
       {commType, handle, std::string("38400"), board, std::string("2"), std::string("John Doe"),
        std::string("Jdoe"), std::string("50"), minutes, std::string("1"), node})
    s += l + "\r\n";
  return s;
}

// The door directory as the guide sets it up for a board: the board's
// script and board-node.sh copied in, the demo's list module, and the
// node's configuration file naming the drop file where the board writes it.
struct Node {
  Node(const std::string& script, const std::string& config,
       const std::map<std::string, std::string>& dropFiles, const std::string& named) {
    for (const std::string& f : {"boards/" + script, std::string("board-node.sh")})
      dir.writeScript(f.substr(f.rfind('/') + 1), kvtest::readFile(example(f)));
    for (const char* f : {"MODULE1.EXE", "standin.sh"})
      dir.writeScript(f, kvtest::readFile(example(std::string("demo/") + f)));
    ::mkdir((dir / "node").c_str(), 0755);
    for (const auto& [name, bytes] : dropFiles) dir.write("node/" + name, bytes);
    dir.write(config, kvtest::kvarnConfig(dir / ("node/" + named), "Test BBS"));
  }
  std::string script(const std::string& name) const { return dir / name; }
  DoorDir dir;
};

// The caller's socket as a board leaves it to the door: the door's end
// inherited (its number for line 2), the caller's end kept here.
struct Socket {
  Socket() {
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fd);
    ::fcntl(fd[0], F_SETFD, FD_CLOEXEC);
  }
  ~Socket() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  std::string doorEnd() const { return std::to_string(fd[1]); }
  void started() {  // the door has its copy
    ::close(fd[1]);
    fd[1] = -1;
  }
  int fd[2] = {-1, -1};
};

// A socket the board listens on for the door to connect to; the connection
// is accepted when the door comes.
struct Listener {
  explicit Listener(const std::string& unixPath) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    unixPath.copy(a.sun_path, sizeof a.sun_path - 1);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  }
  explicit Listener(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = port > 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         ::listen(fd, 1) == 0;
  }
  ~Listener() {
    if (conn >= 0) ::close(conn);
    ::close(fd);
  }
  bool accepted() {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kvtest::kE2eTimeoutMs) <= 0) return false;
    conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    return conn >= 0;
  }
  int fd = -1, conn = -1;
  bool ok = false;
};

// The caller's visit and the board's view of its end: exit code 62 through
// the script, the directory cleaned.
void visitAndLogOff(CallerScreen& caller, DoorProcess& node, const DoorDir& dir) {
  ASSERT_NO_FATAL_FAILURE(kvtest::visitThroughStandIn(caller));
  auto code = node.waitExit();
  ASSERT_TRUE(code) << "the script did not end";
  EXPECT_EQ(*code, 62) << node.output();
  kvtest::expectCleaned(dir.path());
}

// The door connects to the socket the board listens on; the caller comes
// through the connection. The board ignores the exit code.
void visitThroughListener(Listener& board, DoorProcess& run, CallerScreen& screen,
                          const DoorDir& dir) {
  ASSERT_TRUE(board.accepted()) << run.output();
  kvtest::SocketRelay relay(board.conn, screen.device());
  ASSERT_TRUE(relay.ok());
  ASSERT_NO_FATAL_FAILURE(kvtest::visitThroughStandIn(screen));
  EXPECT_TRUE(run.waitExit()) << "the script did not end";
  kvtest::expectCleaned(dir.path());
}

int minutesLeftShown(const CallerScreen& caller) {
  std::smatch m;
  const std::string text = caller.text();
  return std::regex_search(text, m, std::regex("Minutes Left: (\\d+)")) ? std::stoi(m[1]) : -1;
}

class BoardScripts : public kvtest::RealDoorTest {};

// WWIV's pseudo-terminal doors: the caller on stdio, all six drop files at
// once, and the caller's socket left open on DOOR32.SYS line 2.
TEST_F(BoardScripts, WwivPseudoTerminal) {
  Socket caller;
  Node node("wwiv-pty.sh", "KVARN1.CFG",
            {{"door.sys", wwiv("door.sys")},
             {"chain.txt", wwiv("chain.txt")},
             {"callinfo.bbs", wwiv("callinfo.bbs")},
             {"pcboard.sys", wwiv("pcboard.sys")},
             {"dorinfo1.def", wwiv("dorinfo1.def")},
             {"door32.sys", door32("0", caller.doorEnd(), "WWIV 5.9.0", "3540")}},
            "door.sys");
  CallerScreen screen;
  kvtest::ChildSetup setup;
  setup.terminal = screen.device();
  DoorProcess run(node.script("wwiv-pty.sh"), {"KVARN1.CFG"}, "/", withPrograms(), setup);
  caller.started();
  visitAndLogOff(screen, run, node.dir);
  char b;
  EXPECT_LE(::recv(caller.fd[0], &b, 1, MSG_DONTWAIT), 0) << "the socket was written to";
}

// WWIV's raw-socket doors: DOOR32.SYS comm type 0 with the socket on line
// 2 and seconds on line 9; the caller's telnet client on the other end.
TEST_F(BoardScripts, WwivRawSocket) {
  Socket caller;
  Node node("wwiv-socket.sh", "KVARN1.CFG",
            {{"door32.sys", door32("0", caller.doorEnd(), "WWIV 5.9.0", "3540")}}, "door32.sys");
  CallerScreen screen;
  kvtest::TelnetClient client(caller.fd[0], screen.device());
  ASSERT_TRUE(client.ok());
  DoorProcess run(node.script("wwiv-socket.sh"), {"KVARN1.CFG"}, "/", withPrograms());
  caller.started();
  ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue"));
  screen.type("\r");
  ASSERT_TRUE(screen.waitFor("Minutes Left:"));
  EXPECT_GE(minutesLeftShown(screen), 58) << "3540 seconds are 59 minutes";
  EXPECT_LE(minutesLeftShown(screen), 59);
  ASSERT_TRUE(screen.waitFor("Command >"));
  screen.type("g");
  ASSERT_TRUE(screen.waitFor("Thanks for calling"));
  auto code = run.waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 62) << run.output();
  kvtest::expectCleaned(node.dir.path());
}

// WWIV's local-socket doors: the board listens, socat connects for the door.
TEST_F(BoardScripts, WwivUnixSocket) {
  if (kvtest::onPath("socat").empty()) GTEST_SKIP() << "socat is not installed";
  Node node("wwiv-unix.sh", "KVARN1.CFG", {{"door.sys", wwiv("door.sys")}}, "door.sys");
  const std::string path = node.dir / "wwiv.sock";
  Listener board(path);
  ASSERT_TRUE(board.ok);
  CallerScreen screen;
  DoorProcess run(node.script("wwiv-unix.sh"), {path, "KVARN1.CFG"}, "/", withPrograms());
  ASSERT_NO_FATAL_FAILURE(visitThroughListener(board, run, screen, node.dir));
}

// ENiGMA½'s io: stdio: its pseudo-terminal on stdio, and an environment
// that is the entry's env: alone.
TEST_F(BoardScripts, EnigmaStdio) {
  Node node("enigma-stdio.sh", "KVARN1.CFG",
            {{"DOOR32.SYS", door32("2", "-1", "ENiGMA 1/2 BBS", "546")}}, "DOOR32.SYS");
  CallerScreen screen;
  kvtest::ChildSetup setup;
  setup.terminal = screen.device();
  DoorProcess run("/usr/bin/env",
                  {"-i", "PATH=" + std::string(KV_BINARY_DIR) + ":/usr/bin:/bin",
                   node.script("enigma-stdio.sh"), "KVARN1.CFG"},
                  "/", {}, setup);
  visitAndLogOff(screen, run, node.dir);
}

// ENiGMA½'s io: socket: the board listens on {srvPort}; socat connects,
// and the line carries no telnet of the door's own.
TEST_F(BoardScripts, EnigmaSocket) {
  if (kvtest::onPath("socat").empty()) GTEST_SKIP() << "socat is not installed";
  Node node("enigma-socket.sh", "KVARN1.CFG",
            {{"DOOR32.SYS", door32("2", "-1", "ENiGMA 1/2 BBS", "546")}}, "DOOR32.SYS");
  const int port = kvtest::freeLoopbackPort();
  Listener board(port);
  ASSERT_TRUE(board.ok);
  CallerScreen screen;
  DoorProcess run("/usr/bin/env",
                  {"-i", "PATH=" + std::string(KV_BINARY_DIR) + ":/usr/bin:/bin",
                   node.script("enigma-socket.sh"), std::to_string(port), "KVARN1.CFG"},
                  "/", {});
  ASSERT_NO_FATAL_FAILURE(visitThroughListener(board, run, screen, node.dir));
  EXPECT_EQ(screen.received().find('\xff'), std::string::npos) << "a telnet command went out";
}

// Synchronet's native doors with I/O redirection: the caller on stdio,
// comm type 0 and handle -1, TERM=ansi-bbs; %# picks KVARN2.CFG.
TEST_F(BoardScripts, SynchronetStdio) {
  Node node("synchronet-stdio.sh", "KVARN2.CFG",
            {{"DOOR32.SYS", door32("0", "-1", "Synchronet BBS 3.20", "60", "2")}}, "DOOR32.SYS");
  CallerScreen screen;
  kvtest::ChildSetup setup;
  setup.terminal = screen.device();
  DoorProcess run(node.script("synchronet-stdio.sh"), {"2"}, "/",
                  withPrograms({{"TERM", "ansi-bbs"}}), setup);
  visitAndLogOff(screen, run, node.dir);
}

// Synchronet's native socket doors: comm type 2 and a pass-through socket
// on line 2 that carries the caller's bytes with telnet taken out.
TEST_F(BoardScripts, SynchronetSocket) {
  Socket caller;
  Node node("synchronet-socket.sh", "KVARN3.CFG",
            {{"DOOR32.SYS", door32("2", caller.doorEnd(), "Synchronet BBS 3.20", "60", "3")}},
            "DOOR32.SYS");
  CallerScreen screen;
  kvtest::SocketRelay relay(caller.fd[0], screen.device());
  ASSERT_TRUE(relay.ok());
  DoorProcess run(node.script("synchronet-socket.sh"), {"3"}, "/", withPrograms());
  caller.started();
  visitAndLogOff(screen, run, node.dir);
  EXPECT_EQ(screen.received().find('\xff'), std::string::npos) << "a telnet command went out";
}

// Mystic (from its documentation): DOOR32.SYS comm type 2 naming the
// caller's telnet socket on line 2.
TEST_F(BoardScripts, Mystic) {
  Socket caller;
  Node node("mystic.sh", "KVARN1.CFG",
            {{"door32.sys", door32("2", caller.doorEnd(), "Mystic BBS v1.12 A48", "45")}},
            "door32.sys");
  CallerScreen screen;
  kvtest::TelnetClient client(caller.fd[0], screen.device());
  ASSERT_TRUE(client.ok());
  DoorProcess run(node.script("mystic.sh"), {"1"}, "/", withPrograms());
  caller.started();
  visitAndLogOff(screen, run, node.dir);
  EXPECT_EQ(client.commandsSeen, 0) << "the board negotiated already";
}

}  // namespace
