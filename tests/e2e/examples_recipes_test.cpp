// The recipes of the sysop's guide, run as the guide shows them: the board's
// node scripts in examples/ with the caller on their pseudo-terminal, and the
// loopback and null-modem tries with real client programs on the caller's
// terminal. Each visit reaches the menu, goes into a demo stand-in module and
// back, and logs off; the drop file is written back and kvclean has cleaned
// the door directory.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/tempdir.h"

namespace {

using kvtest::example;
using kvtest::expectCleaned;
using kvtest::freeLoopbackPort;
using kvtest::listening;
using kvtest::onPath;
using kvtest::present;
using kvtest::visitThroughStandIn;
using kvtest::within;
using kvtest::withPrograms;

using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorProcess;
using kvtest::DoorSys;
using kvtest::TempDir;

ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A program whose controlling terminal, stdin and stdout are `screen`.
std::unique_ptr<DoorProcess> onTerminal(const CallerScreen& screen, const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& cwd,
                                        std::map<std::string, std::string> env) {
  kvtest::ChildSetup setup;
  setup.terminal = screen.device();
  return std::make_unique<DoorProcess>(program, args, cwd, std::move(env), setup);
}

// A door directory for a node: a remote caller on COM1 who just logged on
// (line 11 comes back trimmed when the drop file is written back), and the
// demo's list module.
void writeNode(const DoorDir& dir) {
  DoorSys d = DoorSys::remote(1);
  d.line(11) = "  SPRINGFIELD  ";
  d.line(44) = kvtest::clockMinutesAgo(0);
  dir.writeDoor(d);
  for (const char* f : {"MODULE1.EXE", "standin.sh"})
    dir.writeScript(f, kvtest::readFile(example(std::string("demo/") + f)));
}

void expectWrittenBack(const DoorDir& dir) {
  EXPECT_EQ(kvtest::doorSysDefect(dir.read("DOOR.SYS")), "");
  EXPECT_EQ(dir.lines("DOOR.SYS").at(10), "SPRINGFIELD") << "the drop file was not written back";
}

// The processes whose working directory is `dir`: what is left of a visit.
std::vector<pid_t> processesIn(const std::string& dir) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    const std::string name = e->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char buf[4096];
    const ssize_t n = ::readlink(("/proc/" + name + "/cwd").c_str(), buf, sizeof buf);
    if (n > 0 && std::string(buf, static_cast<size_t>(n)) == dir) found.push_back(std::stoi(name));
  }
  ::closedir(proc);
  return found;
}

// ---------------------------------------------------------------- node scripts

// examples/board-node.sh as a board runs it: the caller's pseudo-terminal on
// its stdio. The door directory is named by DOOR_DIR, or is the one the
// script was copied into.
TEST(ExamplesRecipes, BoardNodeScript) {
  struct Case {
    const char* how;
    bool copied;
  };
  for (const Case c : {Case{"DOOR_DIR names the door directory", false},
                       Case{"copied into the door directory", true}}) {
    SCOPED_TRACE(c.how);
    DoorDir dir;
    writeNode(dir);
    std::string script = example("board-node.sh");
    std::map<std::string, std::string> env = withPrograms({{"DOOR_DIR", dir.path()}});
    if (c.copied) {
      dir.writeScript("run-node1.sh", kvtest::readFile(script));
      script = dir / "run-node1.sh";
      env.erase("DOOR_DIR");
    }
    CallerScreen caller;
    auto node = onTerminal(caller, script, {}, "/", env);
    ASSERT_NO_FATAL_FAILURE(visitThroughStandIn(caller));
    auto code = node->waitExit();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 62) << "the door's exit code is the script's";
    expectWrittenBack(dir);
    auto log = dir.lines("KVDOOR.LOG");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("\"JOHN DOE Logged Off Door at ", 0), 0u) << log[1];
    expectCleaned(dir.path());
    EXPECT_EQ(dir.read("kvarn-stderr.log"), "");
  }
}

// A board hangs up on the node script: it signals the script, or its whole
// process group, or the line itself goes; or another signal that would end
// the script comes. After a hand-over to a module and
// back (so TIME is there), the door still ends through its carrier-lost road,
// the drop file is written back and kvclean runs.
TEST(ExamplesRecipes, BoardNodeScriptSurvivesTheBoardsHangUp) {
  struct Case {
    const char* how;
    std::function<void(DoorProcess&, CallerScreen&)> hangUp;
    // While the module runs (the demo's stand-in, whose children wait for
    // the caller's Enter and hold NODEIN.NOW): the whole visit gets the
    // signal and ends before kvclean runs; no door is there to write the
    // drop file back.
    bool inModule = false;
  };
  const Case cases[] = {
      {"SIGHUP to the script", [](DoorProcess& p, CallerScreen&) { p.signal(SIGHUP); }},
      {"SIGHUP to its process group",
       [](DoorProcess& p, CallerScreen&) { ::kill(-p.pid(), SIGHUP); }},
      {"SIGTERM to the script", [](DoorProcess& p, CallerScreen&) { p.signal(SIGTERM); }},
      {"SIGTERM to its process group",
       [](DoorProcess& p, CallerScreen&) { ::kill(-p.pid(), SIGTERM); }},
      {"the line hung up", [](DoorProcess&, CallerScreen& s) { s.hangUp(); }},
      // Ctrl-C and Ctrl-\ on the board's terminal, a stray kill.
      {"SIGINT to its process group",
       [](DoorProcess& p, CallerScreen&) { ::kill(-p.pid(), SIGINT); }},
      {"SIGQUIT to its process group",
       [](DoorProcess& p, CallerScreen&) { ::kill(-p.pid(), SIGQUIT); }},
      {"SIGUSR1 to the script", [](DoorProcess& p, CallerScreen&) { p.signal(SIGUSR1); }},
      {"SIGHUP to the script during a module",
       [](DoorProcess& p, CallerScreen&) { p.signal(SIGHUP); }, true},
      {"SIGTERM to the script during a module",
       [](DoorProcess& p, CallerScreen&) { p.signal(SIGTERM); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    DoorDir dir;
    writeNode(dir);
    CallerScreen caller;
    auto node = onTerminal(caller, example("board-node.sh"), {}, "/",
                           withPrograms({{"DOOR_DIR", dir.path()}}));
    ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue"));
    caller.type("\r");
    ASSERT_TRUE(caller.waitFor("Command >"));
    caller.type("l");
    ASSERT_TRUE(caller.waitFor("Press Enter to go back to Kelvarn..."));
    if (!c.inModule) {
      caller.type("\r");
      ASSERT_TRUE(caller.waitFor("Minutes Left:"));
      ASSERT_TRUE(caller.waitFor("Command >"));
    }
    ASSERT_TRUE(dir.exists("TIME") && dir.exists("NODEIN.NOW"));

    c.hangUp(*node, caller);
    auto code = node->waitExit();
    ASSERT_TRUE(code) << "the script did not end";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(within(kvtest::kE2eTimeoutMs, [&] { return node->sessionProcesses().empty(); }))
        << "the door outlived its script";
    EXPECT_EQ(processesIn(dir.path()).size(), 0u) << "the visit outlived its script";
    if (!c.inModule) expectWrittenBack(dir);
    expectCleaned(dir.path());
  }
}

// Two nodes on one door directory: the second caller is turned away, and
// the kvclean of that node's script leaves the visit inside alone.
TEST(ExamplesRecipes, BoardNodeScriptOfATurnedAwayCallerCleansNothing) {
  DoorDir dir;
  writeNode(dir);
  DoorSys second = DoorSys::remote(1);
  second.line(10) = "MARY SMITH";
  second.line(44) = kvtest::clockMinutesAgo(0);
  ASSERT_EQ(::mkdir((dir / "node2").c_str(), 0755), 0);
  dir.write("node2/DOOR.SYS", second.text());
  dir.write("KVARN2.CFG", kvtest::kvarnConfig("node2/DOOR.SYS", "Test BBS"));
  const auto env = withPrograms({{"DOOR_DIR", dir.path()}});

  CallerScreen first;
  auto node1 = onTerminal(first, example("board-node.sh"), {}, "/", env);
  ASSERT_TRUE(first.waitFor("Press <ENTER> to Continue"));
  first.type("\r");
  ASSERT_TRUE(first.waitFor("Command >"));

  CallerScreen other;
  auto node2 = onTerminal(other, example("board-node.sh"), {"KVARN2.CFG"}, "/", env);
  ASSERT_TRUE(other.waitFor("Someone Else Is Currently Using Kelvarn."));
  auto code = node2->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(dir.exists("NODEIN.NOW")) << "the second node cleaned up the visit inside";

  first.type("l");
  ASSERT_TRUE(first.waitFor("Press Enter to go back to Kelvarn..."));
  first.type("\r");
  ASSERT_TRUE(first.waitFor("Minutes Left:"));
  first.type("g");
  code = node1->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 62);
  expectWrittenBack(dir);
  expectCleaned(dir.path());
}

// ---------------------------------------------------------------- tries

struct Loopback {
  const char* how;
  const char* script;    // in examples/
  const char* nodeLine;  // NODE_LINE, nullptr: the script's default
  const char* client;    // the caller's program
};

// socat-node.sh and telnet-node.sh serve one caller on a loopback port
// from a fresh try directory, each way a board hands a native door its
// caller; the caller's program runs on the caller's terminal.
TEST(ExamplesRecipes, LoopbackTries) {
  const Loopback cases[] = {
      {"socat-node.sh, a pseudo-terminal on stdio", "socat-node.sh", "pty", "socat"},
      {"socat-node.sh, the socket on stdio", "socat-node.sh", "socket", "socat"},
      {"socat-node.sh, the socket on descriptor 3", "socat-node.sh", "fd", "socat"},
      {"telnet-node.sh", "telnet-node.sh", nullptr, "telnet"},
  };
  std::string missing;
  for (const Loopback& c : cases) {
    SCOPED_TRACE(c.how);
    if (onPath("socat").empty() || onPath(c.client).empty()) {
      missing += std::string(missing.empty() ? "" : "; ") + c.how + ": socat or " + c.client +
                 " is not installed";
      continue;
    }
    TempDir tmp;
    const std::string tryDir = tmp / "kv";
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    auto env = withPrograms({{"TRY_DIR", tryDir}});
    if (c.nodeLine) env["NODE_LINE"] = c.nodeLine;
    DoorProcess server(example(c.script), {std::to_string(port)}, tmp.path(), env);
    ASSERT_TRUE(within(kvtest::kE2eTimeoutMs, [&] { return listening(port); }));
    const ino_t made = inode(tryDir + "/DOOR.SYS");
    ASSERT_NE(made, 0u);

    CallerScreen caller;
    // As the guide shows them, with the port of this test.
    std::vector<std::string> args = {"-,raw,echo=0", "TCP:127.0.0.1:" + std::to_string(port)};
    if (std::string(c.client) == "telnet") args = {"127.0.0.1", std::to_string(port)};
    auto client = onTerminal(caller, onPath(c.client), args, tmp.path(), {{"TERM", "xterm"}});
    ASSERT_NO_FATAL_FAILURE(visitThroughStandIn(caller));
    EXPECT_TRUE(server.waitExit()) << "the node outlived the visit";
    EXPECT_NE(inode(tryDir + "/DOOR.SYS"), made) << "the drop file was not written back";
    EXPECT_EQ(kvtest::doorSysDefect(kvtest::readFile(tryDir + "/DOOR.SYS")), "");
    expectCleaned(tryDir);
  }
  if (!missing.empty()) GTEST_SKIP() << missing;
}

// null-modem.sh on the sysop's terminal, picocom on the caller's end of the
// cable it makes: the sysop's terminal shows what to run, then the visit.
TEST(ExamplesRecipes, NullModemTry) {
  for (const char* tool : {"socat", "picocom"})
    if (onPath(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  TempDir tmp;
  const std::string tryDir = tmp / "kv";
  CallerScreen sysop;
  sysop.takeUtf8(true);  // the console is drawn by ncurses
  auto cable = onTerminal(sysop, example("null-modem.sh"), {}, tmp.path(),
                          withPrograms({{"TRY_DIR", tryDir}, {"TERM", "xterm"}}));
  ASSERT_TRUE(sysop.waitForReceived("picocom --nolock " + tryDir + "/caller"));
  const ino_t made = inode(tryDir + "/DOOR.SYS");
  ASSERT_NE(made, 0u);

  CallerScreen caller;
  auto picocom = onTerminal(caller, onPath("picocom"), {"--nolock", tryDir + "/caller"}, tmp.path(),
                            {{"TERM", "xterm"}});
  ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue"));
  EXPECT_TRUE(sysop.waitFor("Press <ENTER> to Continue")) << "no sysop's console";
  ASSERT_NO_FATAL_FAILURE(visitThroughStandIn(caller));
  auto code = cable->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 62);
  EXPECT_NE(inode(tryDir + "/DOOR.SYS"), made) << "the drop file was not written back";
  expectCleaned(tryDir);
  EXPECT_TRUE(within(kvtest::kE2eTimeoutMs, [&] { return cable->sessionProcesses().empty(); }))
      << "the cable outlived the try";
}

// ---------------------------------------------------------------- the guide's own

// "A telnet node, safely": the script as printed, the caller's
// pseudo-terminal on its stdio as the board gives it, the board's drop file
// saying COM0:. The door must get the caller (not /dev/null), and no
// console: the whole visit happens on the caller's screen.
TEST(ExamplesRecipes, TheGuidesSafeTelnetNodeServesItsCaller) {
  const std::string printed = kvtest::guideScript("### A telnet node, safely");
  ASSERT_NE(printed.find("kvarn KVARN1.CFG"), std::string::npos) << printed;
  DoorDir dir;
  writeNode(dir);
  ASSERT_EQ(::mkdir((dir / "node1").c_str(), 0755), 0);
  DoorSys board = DoorSys::local();  // the board writes COM0:
  board.line(11) = "  SPRINGFIELD  ";
  board.line(44) = kvtest::clockMinutesAgo(0);
  dir.write("node1/door.sys", board.text());
  dir.write("KVARN1.CFG", kvtest::kvarnConfig(dir / "node1/door.sys", "Test BBS"));
  dir.writeScript("node1.sh", kvtest::withPaths(
                                  printed, {{"/home/bbs/doors/kelvarn", dir.path()},
                                            {"/home/bbs/node1/door.sys", dir / "node1/door.sys"}}));
  CallerScreen caller;
  auto node = onTerminal(caller, dir / "node1.sh", {}, "/", withPrograms());
  ASSERT_NO_FATAL_FAILURE(visitThroughStandIn(caller));
  auto code = node->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 62);
  EXPECT_EQ(dir.read("kvarn-stderr.log"), "");
  EXPECT_EQ(dir.lines("node1/door.sys").at(10), "SPRINGFIELD") << "not written back";
  expectCleaned(dir.path());
}

// "A raw telnet socket": the forking listener as printed (the door
// directory and port the test's own), loopback only. The first caller gets
// in; a second, while that visit runs, is turned away and touches neither
// the first caller's drop file nor the template.
TEST(ExamplesRecipes, TheGuidesForkingTelnetListenerGivesEachConnectionItsNode) {
  for (const char* tool : {"socat", "telnet"})
    if (onPath(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  const std::string printed = kvtest::guideScript("### A raw telnet socket");
  ASSERT_NE(printed.find("fork-node.sh"), std::string::npos) << printed;
  DoorDir dir;
  writeNode(dir);
  const std::string templateBytes = dir.read("DOOR.SYS");
  const int port = freeLoopbackPort();
  ASSERT_GT(port, 0);
  const std::string script =
      kvtest::withPaths(printed, {{"examples/", std::string(KV_SOURCE_DIR) + "/examples/"},
                                  {"/home/bbs/doors/kelvarn", dir.path()},
                                  {"2323", std::to_string(port)}});
  DoorProcess listener("/bin/sh", {"-c", script}, dir.path(), withPrograms());
  // listening() looks at 127.0.0.1 alone: a listener on every interface fails here.
  ASSERT_TRUE(within(kvtest::kE2eTimeoutMs, [&] { return listening(port); })) << listener.output();

  const std::vector<std::string> args = {"127.0.0.1", std::to_string(port)};
  CallerScreen first;
  auto client1 = onTerminal(first, onPath("telnet"), args, dir.path(), {{"TERM", "xterm"}});
  ASSERT_TRUE(first.waitFor("Press <ENTER> to Continue"));
  first.type("\r");
  ASSERT_TRUE(first.waitFor("Command >"));
  std::vector<std::string> nodes;
  for (const auto& e : std::filesystem::directory_iterator(dir / "nodes"))
    nodes.push_back(e.path().string());
  ASSERT_EQ(nodes.size(), 1u);
  const std::string firstDrop = nodes[0] + "/DOOR.SYS";
  const ino_t firstInode = inode(firstDrop);
  const std::string firstBytes = kvtest::readFile(firstDrop);

  CallerScreen second;
  auto client2 = onTerminal(second, onPath("telnet"), args, dir.path(), {{"TERM", "xterm"}});
  ASSERT_TRUE(second.waitFor("Someone Else Is Currently Using Kelvarn."));
  EXPECT_TRUE(client2->waitExit()) << "the second connection was not closed";
  EXPECT_EQ(inode(firstDrop), firstInode)
      << "the turned-away door wrote the first caller's drop file";
  EXPECT_EQ(kvtest::readFile(firstDrop), firstBytes);
  EXPECT_EQ(dir.read("DOOR.SYS"), templateBytes);

  first.type("g");
  ASSERT_TRUE(first.waitFor("Thanks for calling"));
  EXPECT_TRUE(client1->waitExit());
  EXPECT_TRUE(within(kvtest::kE2eTimeoutMs, [&] { return inode(firstDrop) != firstInode; }))
      << "the first visit's drop file was not written back";
  EXPECT_EQ(dir.read("DOOR.SYS"), templateBytes) << "the template was written";
  EXPECT_TRUE(within(kvtest::kE2eTimeoutMs, [&] { return !dir.exists("NODEIN.NOW"); }))
      << "kvclean did not run after the visit";
}

// "Line 9 is minutes": the guide's one-liner turns a board's seconds into
// the minutes the door reads, in the board's DOOR32.SYS, as printed.
TEST(ExamplesRecipes, TheGuidesSecondsToMinutesLineFixesLineNine) {
  const std::string printed = kvtest::guideScript("Line 9 is minutes.");
  ASSERT_NE(printed.find("door32.sys"), std::string::npos) << printed;
  TempDir tmp;
  const std::string board = "2\n5\n38400\nBBS\n17\nJohn Doe\nJD\n20\n2700\n1\n1\n";
  kvtest::writeFile(tmp / "door32.sys", board);
  DoorProcess sh("/bin/sh", {"-c", printed}, tmp.path(), {});
  EXPECT_EQ(sh.waitExit(), 0) << sh.output();
  std::string want = board;
  want.replace(want.find("2700"), 4, "45");
  EXPECT_EQ(kvtest::readFile(tmp / "door32.sys"), want);
}

// No recipe listens beyond loopback: the door has no login of its own.
TEST(ExamplesRecipes, EveryListenerInTheDocsAndExamplesIsBoundToLoopback) {
  const std::string root = KV_SOURCE_DIR;
  std::vector<std::string> files = {root + "/README.md", root + "/docs/sysop-guide.md",
                                    root + "/man/kvarn.1", root + "/man/kvclean.1"};
  for (const auto& e : std::filesystem::directory_iterator(root + "/examples"))
    if (e.is_regular_file()) files.push_back(e.path().string());
  int listeners = 0;
  for (const std::string& f : files) {
    const std::string text = kvtest::readFile(f);
    for (size_t at = text.find("-LISTEN:"); at != std::string::npos;
         at = text.find("-LISTEN:", at + 1)) {
      ++listeners;
      const std::string options = text.substr(at, text.find_first_of(" \n`", at) - at);
      EXPECT_NE(options.find(",bind=127.0.0.1"), std::string::npos) << f << ": " << options;
    }
  }
  EXPECT_GT(listeners, 0);
}

// The guide shows every script of examples/ by its path, and names no
// script that is not there.
TEST(ExamplesRecipes, TheGuideShowsEveryScript) {
  const std::string guide = kvtest::readFile(std::string(KV_SOURCE_DIR) + "/docs/sysop-guide.md");
  ASSERT_FALSE(guide.empty());
  std::set<std::string> inGuide;
  for (size_t at = guide.find("examples/"); at != std::string::npos;
       at = guide.find("examples/", at + 1)) {
    size_t end = guide.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./", at);
    std::string name = guide.substr(at + 9, end == std::string::npos ? end : end - at - 9);
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".sh") == 0) inGuide.insert(name);
  }
  for (const std::string& name : inGuide)
    EXPECT_TRUE(present(example(name))) << "the guide names examples/" << name;
  for (const std::string sub : {"", "boards/"}) {
    DIR* d = ::opendir(example(sub).c_str());
    ASSERT_NE(d, nullptr) << sub;
    while (dirent* e = ::readdir(d)) {
      std::string name = sub + e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".sh") == 0) {
        EXPECT_TRUE(inGuide.count(name)) << "the guide does not show examples/" << name;
      }
    }
    ::closedir(d);
  }
}

}  // namespace
