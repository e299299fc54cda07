// The real door with real client programs on the other end: picocom on a
// null-modem pair of pseudo-terminals, and a socat TCP client on loopback
// reaching the door through a socat bridge, each inside a tmux pane that is
// the caller's terminal (tmux answers the door's cursor-position request
// itself). Everything is bounded, private (own tmux socket, loopback only)
// and killed at the end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/tempdir.h"

namespace {

using kvtest::freeLoopbackPort;
using kvtest::listening;
using kvtest::onPath;
using kvtest::present;
using kvtest::within;

using kvtest::DoorDir;
using kvtest::DoorProcess;
using kvtest::DoorSys;
using kvtest::TempDir;

// A tmux server of its own (private socket, no user configuration) with
// one 80x25 pane: the caller's terminal. The pane stays readable after its
// program ended.
class Pane {
 public:
  explicit Pane(std::string tmux) : tmux_(std::move(tmux)) {
    kvtest::writeFile(dir_ / "tmux.conf", "set -g status off\nset -g remain-on-exit on\n");
  }
  ~Pane() {
    if (started_) tmux({"kill-server"});
  }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  bool start(const std::string& command) {
    started_ = true;
    return tmux({"new-session", "-d", "-x", "80", "-y", "25", command}).has_value();
  }
  void keys(const std::string& key) { tmux({"send-keys", key}); }
  // The caller's window changes size (the program in it gets SIGWINCH).
  void resize(int cols, int rows) {
    tmux({"resize-window", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  }
  std::string text() { return tmux({"capture-pane", "-p"}).value_or(""); }
  bool waitFor(const std::string& what) {
    return within(kvtest::kE2eTimeoutMs, [&] { return text().find(what) != std::string::npos; });
  }

 private:
  // Output of one tmux command, nullopt when it failed.
  std::optional<std::string> tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", dir_ / "socket", "-f", dir_ / "tmux.conf"});
    DoorProcess run(tmux_, args, dir_.path(), {});
    auto code = run.waitExit();
    if (!code || *code != 0) return std::nullopt;
    return run.output();
  }

  std::string tmux_;
  TempDir dir_;
  bool started_ = false;
};

// The door's side of a loopback bridge: how socat hands the connection to
// the door, the way a board hands a native door its caller.
struct Bridge {
  const char* how;
  const char* door;    // socat's second address; %s is the door script
  const char* com1;    // KVARN_COM1
  const char* script;  // how the script starts the door
};

class RealClients : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"socat", "tmux"}) {
      tools_[tool] = onPath(tool);
      if (tools_[tool].empty()) GTEST_SKIP() << tool << " is not installed";
    }
    ASSERT_EQ(::access(kvtest::kvarnBinary().c_str(), X_OK), 0)
        << kvtest::kvarnBinary() << " is not built";
  }

  std::string tool(const std::string& name) { return tools_[name]; }

  // A remote caller on COM1 who just logged on; line 11 comes back trimmed.
  static void writeCaller(const DoorDir& dir) {
    DoorSys d = DoorSys::remote(1);
    d.line(11) = "  SPRINGFIELD  ";
    d.line(44) = kvtest::clockMinutesAgo(0);
    dir.writeDoor(d);
  }

  // What the door leaves behind after a log-off.
  static void expectLoggedOff(const DoorDir& dir) {
    EXPECT_EQ(dir.lines("DOOR.SYS").at(10), "SPRINGFIELD");
    auto log = dir.lines("KVDOOR.LOG");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("\"JOHN DOE Entered Door at ", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("\"JOHN DOE Logged Off Door at ", 0), 0u) << log[1];
    EXPECT_FALSE(dir.exists("LINTEL.ERR")) << dir.read("LINTEL.ERR");
  }

  void visitOverTcp(const Bridge& b, const std::function<std::string(int)>& client);

  static std::string seen(Pane& pane, DoorProcess& process) {
    return "\n--- caller's pane ---\n" + pane.text() + "\n--- process output ---\n" +
           process.output();
  }

 private:
  std::map<std::string, std::string> tools_;
};

// picocom on one end of a null-modem cable made of two pseudo-terminals,
// the door on the other. A hand-over to a module program and back does not
// hang picocom up; the goodbye shows the modem hang-up string.
TEST_F(RealClients, PicocomOnANullModemCable) {
  std::string picocom = onPath("picocom");
  if (picocom.empty()) GTEST_SKIP() << "picocom is not installed";
  TempDir cable;
  DoorProcess nullModem(tool("socat"),
                        {"PTY,link=" + (cable / "caller") + ",raw,echo=0",
                         "PTY,link=" + (cable / "door") + ",raw,echo=0"},
                        cable.path(), {});
  ASSERT_TRUE(within(kvtest::kE2eTimeoutMs, [&] {
    return present(cable / "caller") && present(cable / "door");
  })) << nullModem.output();

  Pane pane(tool("tmux"));
  ASSERT_TRUE(pane.start("'" + picocom + "' --nolock --baud 38400 '" + (cable / "caller") + "'"));
  ASSERT_TRUE(pane.waitFor("Terminal ready")) << pane.text();

  DoorDir dir;
  writeCaller(dir);
  // The module takes the line over as the door left it, waits for one key
  // from the caller, and starts the door again.
  dir.writeScript(
      "MODULE2.EXE",
      "#!/bin/sh\n"
      "( printf '\\033[2J\\033[HRestore stand-in: press a key\\r\\n' > \"$KVARN_COM1\"\n"
      "  head -c 1 < \"$KVARN_COM1\" > /dev/null )\n"
      "rm -f NODEIN.NOW\n"
      "exec \"$KVARN_DOOR\" \"$@\"\n");
  DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(),
                   {{"KVARN_COM1", cable / "door"},
                    {"KVARN_CONSOLE", "none"},
                    {"KVARN_DOOR", kvtest::kvarnBinary()}});

  ASSERT_TRUE(pane.waitFor("Press <ENTER> to Continue")) << seen(pane, door);
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor("Command >")) << seen(pane, door);
  std::string menu = pane.text();
  for (const char* item : {"MAIN MENU", "L)ist Available Files", "R)estore File(s)",
                           "D)ownload File(s)", "G)oodbye (Logoff)", "Q)uit Back To Test BBS"})
    EXPECT_NE(menu.find(item), std::string::npos) << item << menu;

  pane.keys("r");
  ASSERT_TRUE(pane.waitFor("Restore stand-in: press a key")) << seen(pane, door);
  EXPECT_TRUE(dir.exists("TIME"));
  pane.keys("Space");
  ASSERT_TRUE(pane.waitFor("Command >")) << seen(pane, door);
  EXPECT_NE(pane.text().find("Minutes Left:"), std::string::npos);

  pane.keys("g");
  auto code = door.waitExit();
  ASSERT_TRUE(code) << seen(pane, door);
  EXPECT_EQ(*code, 62);
  ASSERT_TRUE(pane.waitFor("Thanks for calling, JOHN!")) << seen(pane, door);
  // A cable of pseudo-terminals has no modem lines: no modem command.
  EXPECT_EQ(pane.text().find("ATH1"), std::string::npos) << seen(pane, door);
  expectLoggedOff(dir);
}

// A visit over a TCP connection on loopback: title, menu, goodbye, and the
// exit code the board's door script sees. `client` is the command line of
// the caller's program for the port.
void RealClients::visitOverTcp(const Bridge& b, const std::function<std::string(int)>& client) {
  SCOPED_TRACE(b.how);
  DoorDir dir;
  writeCaller(dir);
  // The board's own door script: it records the exit code the board reads.
  dir.writeScript("RUNDOOR", std::string("#!/bin/sh\n") + b.script + "\necho $? > EXIT.CODE\n");
  int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  std::string second = b.door;
  second.replace(second.find("%s"), 2, dir / "RUNDOOR");
  DoorProcess bridge(
      tool("socat"), {"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", second},
      dir.path(),
      {{"KVARN_COM1", b.com1}, {"KVARN_CONSOLE", "none"}, {"KVARN_DOOR", kvtest::kvarnBinary()}});
  ASSERT_TRUE(within(kvtest::kE2eTimeoutMs, [&] { return listening(port); })) << bridge.output();

  Pane pane(tool("tmux"));
  ASSERT_TRUE(pane.start(client(port)));
  ASSERT_TRUE(pane.waitFor("Press <ENTER> to Continue")) << seen(pane, bridge);
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor("Command >")) << seen(pane, bridge);
  EXPECT_NE(pane.text().find("G)oodbye (Logoff)"), std::string::npos) << pane.text();

  pane.keys("g");
  ASSERT_TRUE(pane.waitFor("Thanks for calling, JOHN!")) << seen(pane, bridge);
  ASSERT_TRUE(within(kvtest::kE2eTimeoutMs, [&] {
    return dir.exists("EXIT.CODE") && !dir.read("EXIT.CODE").empty();
  })) << seen(pane, bridge);
  EXPECT_EQ(dir.read("EXIT.CODE"), "62\n");
  // No modem behind a pseudo-terminal or a socket: no modem command.
  EXPECT_EQ(pane.text().find("ATH1"), std::string::npos) << seen(pane, bridge);
  expectLoggedOff(dir);
  EXPECT_TRUE(bridge.waitExit()) << "the bridge outlived the visit";
}

// A raw TCP client (socat in the pane) against the three ways a board
// gives a native door its caller: a pseudo-terminal on stdio, the socket
// itself on stdio, or the socket on an inherited descriptor.
TEST_F(RealClients, TcpClientThroughASocatBridge) {
  const Bridge bridges[] = {
      {"pseudo-terminal on stdio", "EXEC:%s,pty,raw,echo=0", "stdio", "\"$KVARN_DOOR\" KVARN.CFG"},
      {"socket on stdio", "EXEC:%s,nofork", "stdio", "\"$KVARN_DOOR\" KVARN.CFG"},
      {"socket on descriptor 3", "EXEC:%s,nofork", "fd:3",
       "\"$KVARN_DOOR\" KVARN.CFG 3<&0 </dev/null >/dev/null"},
  };
  for (const Bridge& b : bridges) {
    visitOverTcp(b, [&](int port) {
      return "'" + tool("socat") + "' STDIO,raw,echo=0 TCP:127.0.0.1:" + std::to_string(port);
    });
  }
}

// A telnet client: the bridge's script first asks it for character mode
// with the echo on the door's side (IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD),
// or the client would hold the cursor-position answer until Enter. Its
// replies reach the door as input and must not disturb the visit.
TEST_F(RealClients, TelnetClientThroughASocatBridge) {
  std::string telnet = onPath("telnet");
  if (telnet.empty()) GTEST_SKIP() << "telnet is not installed";
  visitOverTcp({"telnet", "EXEC:%s,pty,raw,echo=0", "stdio",
                "printf '\\377\\373\\001\\377\\373\\003'\n\"$KVARN_DOOR\" KVARN.CFG"},
               [&](int port) { return "'" + telnet + "' 127.0.0.1 " + std::to_string(port); });
}

// A plain telnet client on a socket the door serves with KVARN_TELNET=yes:
// the door's own offers put it in character mode, so it passes the ANSI test
// with no help; its terminal-type answer comes during the start, and a
// window-size report whose width, 71, is the byte "G" (log off) comes at the
// menu. Neither acts as a key: Q ends the visit back to the board. socat's
// hex dump of the traffic shows that the reports really were sent.
TEST_F(RealClients, TelnetClientOnARawTelnetSocket) {
  std::string telnet = onPath("telnet");
  if (telnet.empty()) GTEST_SKIP() << "telnet is not installed";
  DoorDir dir;
  writeCaller(dir);
  dir.writeScript("RUNDOOR", "#!/bin/sh\n\"$KVARN_DOOR\" KVARN.CFG\necho $? > EXIT.CODE\n");
  int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  DoorProcess bridge(tool("socat"),
                     {"-x", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                      "EXEC:" + (dir / "RUNDOOR")},
                     dir.path(),
                     {{"KVARN_COM1", "stdio"},
                      {"KVARN_TELNET", "yes"},
                      {"KVARN_CONSOLE", "none"},
                      {"KVARN_DOOR", kvtest::kvarnBinary()}});
  ASSERT_TRUE(within(kvtest::kE2eTimeoutMs, [&] { return listening(port); })) << bridge.output();

  Pane pane(tool("tmux"));
  ASSERT_TRUE(pane.start("'" + telnet + "' 127.0.0.1 " + std::to_string(port)));
  ASSERT_TRUE(pane.waitFor("Press <ENTER> to Continue")) << seen(pane, bridge);
  EXPECT_TRUE(within(kvtest::kE2eTimeoutMs,
                     [&] { return bridge.output().find("ff fa 18 00") != std::string::npos; }))
      << "no terminal type from the client" << seen(pane, bridge);
  pane.keys("Enter");
  ASSERT_TRUE(pane.waitFor("Command >")) << seen(pane, bridge);
  EXPECT_NE(pane.text().find("G)oodbye (Logoff)"), std::string::npos) << pane.text();
  // tmux decodes UTF-8: the door found that out and drew the box in it.
  EXPECT_NE(pane.text().find("╔═"), std::string::npos) << pane.text();

  pane.resize(71, 24);
  ASSERT_TRUE(within(
      kvtest::kE2eTimeoutMs,
      [&] { return bridge.output().find("ff fa 1f 00 47 00 18 ff f0") != std::string::npos; }))
      << "no window-size report from the client" << seen(pane, bridge);
  pane.keys("q");
  ASSERT_TRUE(pane.waitFor("Thank you for using")) << seen(pane, bridge);
  ASSERT_TRUE(within(kvtest::kE2eTimeoutMs, [&] {
    return dir.exists("EXIT.CODE") && !dir.read("EXIT.CODE").empty();
  })) << seen(pane, bridge);
  EXPECT_EQ(dir.read("EXIT.CODE"), "0\n") << "Q, not a log-off";
  EXPECT_EQ(pane.text().find("Thanks for calling"), std::string::npos) << seen(pane, bridge);
  auto log = dir.lines("KVDOOR.LOG");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].rfind("\"JOHN DOE Exited Door at ", 0), 0u) << log[1];
  EXPECT_FALSE(dir.exists("LINTEL.ERR")) << dir.read("LINTEL.ERR");
}

}  // namespace
