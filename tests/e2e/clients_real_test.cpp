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
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/tempdir.h"

namespace {

using kvtest::DoorDir;
using kvtest::DoorProcess;
using kvtest::DoorSys;
using kvtest::TempDir;

// The full path of a program on PATH, or "" when there is none.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

template <class Pred>
bool within(int timeoutMs, Pred done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A loopback port nobody listens on right now.
int freeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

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
  EXPECT_TRUE(pane.waitFor("ATH1")) << seen(pane, door);
  expectLoggedOff(dir);
}

// A telnet-style client over loopback: socat on the client side in the
// pane, socat on the door's side giving the connection to the door as a
// native door gets it from a board: a pseudo-terminal on stdio, the socket
// itself on stdio, or the socket on an inherited descriptor.
TEST_F(RealClients, TcpClientThroughASocatBridge) {
  struct Case {
    const char* how;
    const char* door;    // socat's second address; %s is the door script
    const char* com1;    // KVARN_COM1
    const char* script;  // how the script starts the door
    bool modemHangUp;    // the caller's end gets the modem hang-up string
  };
  const Case cases[] = {
      {"pseudo-terminal on stdio", "EXEC:%s,pty,raw,echo=0", "stdio", "\"$KVARN_DOOR\" KVARN.CFG",
       true},
      {"socket on stdio", "EXEC:%s,nofork", "stdio", "\"$KVARN_DOOR\" KVARN.CFG", false},
      {"socket on descriptor 3", "EXEC:%s,nofork", "fd:3",
       "\"$KVARN_DOOR\" KVARN.CFG 3<&0 </dev/null >/dev/null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    DoorDir dir;
    writeCaller(dir);
    // The board's own door script: it records the exit code the board reads.
    dir.writeScript("RUNDOOR", std::string("#!/bin/sh\n") + c.script + "\necho $? > EXIT.CODE\n");
    int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    std::string second = c.door;
    second.replace(second.find("%s"), 2, dir / "RUNDOOR");
    DoorProcess bridge(
        tool("socat"), {"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", second},
        dir.path(),
        {{"KVARN_COM1", c.com1}, {"KVARN_CONSOLE", "none"}, {"KVARN_DOOR", kvtest::kvarnBinary()}});

    Pane pane(tool("tmux"));
    ASSERT_TRUE(pane.start("'" + tool("socat") + "' STDIO,raw,echo=0 TCP:127.0.0.1:" +
                           std::to_string(port) + ",retry=300,interval=0.1"));
    ASSERT_TRUE(pane.waitFor("Press <ENTER> to Continue")) << seen(pane, bridge);
    pane.keys("Enter");
    ASSERT_TRUE(pane.waitFor("Command >")) << seen(pane, bridge);
    EXPECT_NE(pane.text().find("G)oodbye (Logoff)"), std::string::npos) << pane.text();

    pane.keys("g");
    ASSERT_TRUE(pane.waitFor("Thanks for calling, JOHN!")) << seen(pane, bridge);
    ASSERT_TRUE(within(kvtest::kE2eTimeoutMs, [&] { return dir.exists("EXIT.CODE"); }))
        << seen(pane, bridge);
    ASSERT_TRUE(within(kvtest::kE2eTimeoutMs, [&] { return !dir.read("EXIT.CODE").empty(); }));
    EXPECT_EQ(dir.read("EXIT.CODE"), "62\n");
    if (c.modemHangUp) {
      EXPECT_TRUE(pane.waitFor("ATH1")) << seen(pane, bridge);
    }
    expectLoggedOff(dir);
    EXPECT_TRUE(bridge.waitExit()) << "the bridge outlived the visit";
  }
}

}  // namespace
