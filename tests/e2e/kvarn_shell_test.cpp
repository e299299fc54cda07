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

}  // namespace
