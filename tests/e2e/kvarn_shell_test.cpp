// The board's way of running a native door that the sysop's shell must
// survive: the caller's pseudo-terminal on the door's stdio and COM0: in
// DOOR.SYS. The caller is then local, stdio is taken as the sysop's
// console, and every sysop key is the caller's: F5 must run nothing unless
// KVARN_SHELL asks for a shell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/e2e.h"

namespace {

using namespace std::chrono_literals;
using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorProcess;
using kvtest::DoorSys;

struct Case {
  const char* what;
  bool enabled;  // KVARN_SHELL names the shell
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class KvarnShell : public kvtest::RealDoorTest, public ::testing::WithParamInterface<Case> {};

TEST_P(KvarnShell, F5FromACallerOnStdioWithCom0) {
  DoorDir dir;
  DoorSys d = DoorSys::local();
  d.line(44) = kvtest::clockMinutesAgo(0);
  dir.writeDoor(d);
  const std::string mark = dir / "SHELL-RAN";
  dir.writeScript("sh-here", "#!/bin/sh\ntouch '" + mark + "'\n");
  CallerScreen caller;
  caller.takeUtf8(true);  // the door draws its console here, with ncurses

  // SHELL is what every login has: it must not be enough.
  std::map<std::string, std::string> env = {{"TERM", "xterm"}, {"SHELL", dir / "sh-here"}};
  if (GetParam().enabled) env["KVARN_SHELL"] = dir / "sh-here";
  kvtest::ChildSetup setup;
  setup.terminal = caller.device();
  DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(), env, setup);

  auto seen = [&] { return "\n--- the caller's screen ---\n" + caller.text(); };
  ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue")) << seen();
  caller.type("\r");
  ASSERT_TRUE(caller.waitFor("Command >")) << seen();
  caller.type("\x1b[15~");  // F5, as the caller's terminal sends it
  if (GetParam().enabled) {
    ASSERT_TRUE(caller.waitFor("I'm back. Thanks for waiting!")) << seen();
    EXPECT_TRUE(dir.exists("SHELL-RAN"));
  } else {
    ASSERT_TRUE(caller.waitFor("Shell not enabled: set KVARN_SHELL")) << seen();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(dir.exists("SHELL-RAN")) << "a shell ran";
    EXPECT_EQ(caller.text().find("Sysop has exited to DOS"), std::string::npos) << seen();
  }
  caller.type("Q");
  EXPECT_EQ(door.waitExit(), 0) << seen();
}

INSTANTIATE_TEST_SUITE_P(Settings, KvarnShell,
                         ::testing::Values(Case{"no KVARN_SHELL", false},
                                           Case{"KVARN_SHELL set", true}),
                         [](const auto& p) { return p.param.enabled ? "Enabled" : "NotEnabled"; });

// The caller hangs up while the sysop is in the F5 shell on the door's own
// console: the visit used to go on until the sysop left the shell. Now it
// ends then: the shell is closed with a word on the sysop's screen, and the
// drop file goes back on the carrier-lost road.
TEST(KvarnShellHangUp, ACallerWhoHangsUpInTheShellEndsTheVisitThen) {
#ifndef KV_HAVE_VTERM
  GTEST_SKIP() << "libvterm is not installed";
#endif
  DoorDir dir;
  DoorSys d = DoorSys::remote(1);
  d.line(44) = kvtest::clockMinutesAgo(0);
  dir.writeDoor(d);
  dir.writeScript("sysop-sh", "#!/bin/sh\necho sysop-shell-ready\nexec sleep 600\n");
  CallerScreen caller, console;
  console.answerCursorRequests(false);
  console.takeUtf8(true);
  auto door = kvtest::startDoor(
      kvtest::kvarnBinary(), dir, caller,
      {{"KVARN_CONSOLE", console.device()}, {"TERM", "xterm"}, {"KVARN_SHELL", dir / "sysop-sh"}});
  ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue")) << caller.text();
  caller.type("\r");
  ASSERT_TRUE(caller.waitFor("Command >")) << caller.text();
  console.type("\x1b[15~");  // F5 on the sysop's console
  ASSERT_TRUE(caller.waitFor("Sysop has exited to DOS ...")) << caller.text();
  ASSERT_TRUE(console.waitFor("sysop-shell-ready")) << console.text();
  caller.hangUp();
  auto code = door->waitExit(20'000);
  ASSERT_TRUE(code) << "the visit waited for the shell\n" << console.text();
  EXPECT_EQ(*code, 0);
  // Said on the sysop's terminal before the door draws its last screen.
  EXPECT_TRUE(console.waitForReceived("the caller has gone and the visit ends", 0, 5000))
      << console.text();
  EXPECT_EQ(kvtest::doorSysDefect(dir.read("DOOR.SYS")), "");
  EXPECT_TRUE(door->sessionProcesses().empty()) << "the shell outlived the visit";
}

}  // namespace
