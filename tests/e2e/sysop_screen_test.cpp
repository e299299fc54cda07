// The sysop's own terminal, as a person at it sees it: the console is a
// pseudo-terminal read by a terminal emulator with xterm's alternate screen.
// Every way the door ends leaves its last picture readable there after the
// door has exited, and the local bell reaches that terminal as a BEL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "support/e2e.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorProcess;
using kvtest::DoorSys;

enum class Road { CarrierLost, Quit, SysopDrop, LocalGoodbye, ShortDorInfo };

struct Case {
  const char* name;
  Road road;
  const char* shown[2];  // what the sysop's terminal shows after the end
  bool bell;             // the road sounds the local bell
};

const Case kCases[] = {
    {"CarrierLost", Road::CarrierLost, {"Carrier lost ...", " Loading Test BBS"}, false},
    {"Quit",
     Road::Quit,
     {"Thank you for using Kelvarn", "Please wait while Test BBS reloads."},
     false},
    {"SysopDrop", Road::SysopDrop, {"Thank you for using Kelvarn", "Test BBS reloads."}, false},
    {"LocalGoodbye", Road::LocalGoodbye, {"Minutes Used:", "Thanks for calling, JOHN!"}, false},
    {"ShortDorInfo", Road::ShortDorInfo, {"Error reading DORINFO1.DEF", "Error reading"}, true},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SysopScreen : public kvtest::RealDoorTest, public ::testing::WithParamInterface<Case> {};

std::string seen(const CallerScreen& console, DoorProcess& door) {
  return "\n--- sysop's screen ---\n" + console.text() + "\n--- door output ---\n" + door.output();
}

TEST_P(SysopScreen, TheLastPictureStaysAfterTheDoorEnded) {
  const Case& c = GetParam();
  DoorDir dir;
  CallerScreen console;
  console.answerCursorRequests(false);
  console.useAlternateScreen();
  const std::map<std::string, std::string> sysop = {{"KVARN_CONSOLE", console.device()},
                                                    {"TERM", "xterm"}};
  std::unique_ptr<CallerScreen> caller;
  std::unique_ptr<DoorProcess> door;

  if (c.road == Road::LocalGoodbye) {
    dir.writeDoor(DoorSys::local());
    dir.write("TIME", " 0 \r\n");  // straight to the menu
    door = std::make_unique<DoorProcess>(kvtest::kvarnBinary(),
                                         std::vector<std::string>{"KVARN.CFG"}, dir.path(), sysop);
    ASSERT_TRUE(console.waitFor("Command >")) << seen(console, *door);
    console.type("g");
  } else if (c.road == Road::ShortDorInfo) {
    dir.write("KVARN.CFG", kvtest::kvarnConfig("DORINFO1.DEF", "Test BBS"));
    dir.write("DORINFO1.DEF", "BBS\r\n");
    door = std::make_unique<DoorProcess>(kvtest::kvarnBinary(),
                                         std::vector<std::string>{"KVARN.CFG"}, dir.path(), sysop);
  } else {
    dir.writeDoor(DoorSys::remote(1));
    caller = std::make_unique<CallerScreen>();
    door = kvtest::startDoor(kvtest::kvarnBinary(), dir, *caller, sysop);
    ASSERT_TRUE(caller->waitFor("Press <ENTER> to Continue")) << seen(console, *door);
    caller->type("\r");
    ASSERT_TRUE(caller->waitFor("Command >")) << seen(console, *door);
    ASSERT_TRUE(console.waitFor("Command >")) << seen(console, *door);
    if (c.road == Road::CarrierLost) caller->hangUp();
    if (c.road == Road::Quit) caller->type("q");
    if (c.road == Road::SysopDrop) console.type("\x1b[19~");  // F8 as xterm sends it
  }

  ASSERT_TRUE(door->waitExit()) << "the door did not end" << seen(console, *door);
  // The emulator has read everything once the door's side is closed and
  // the output has stopped growing.
  size_t before = 0;
  do {
    before = console.receivedSize();
    ::usleep(100'000);
  } while (console.receivedSize() != before);

  // What runs next on the sysop's terminal (the board's script, a shell
  // prompt) writes a few lines more: the picture must not scroll away.
  const std::string after = "kvarn ended\r\nbbs$ \r\nbbs$ ";
  {
    const int fd = ::open(console.device().c_str(), O_WRONLY | O_NOCTTY);
    ASSERT_GE(fd, 0) << console.device();
    ASSERT_EQ(::write(fd, after.data(), after.size()), static_cast<ssize_t>(after.size()));
    ::close(fd);
  }
  ASSERT_TRUE(console.waitFor("kvarn ended")) << seen(console, *door);

  const std::string text = console.text();
  for (const char* want : c.shown)
    EXPECT_NE(text.find(want), std::string::npos) << want << seen(console, *door);
  const std::string bytes = console.received();
  EXPECT_EQ(bytes.find('\a') != std::string::npos, c.bell)
      << "a BEL on the sysop's terminal" << seen(console, *door);
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, SysopScreen, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

// The first row (1-based) of `term` that holds `what`, 0 when none does.
int rowOf(const CallerScreen& term, int rows, const std::string& what) {
  for (int r = 1; r <= rows; ++r)
    if (term.row(r).find(what) != std::string::npos) return r;
  return 0;
}

// On a console narrower than 80 columns the last picture is clipped, not
// wrapped: its rows keep their distances, the farewell's two lines as far
// apart as on the caller's screen, and no status line in mid-screen.
TEST_F(SysopScreen, TheLastPictureOnANarrowConsoleKeepsItsRows) {
  DoorDir dir;
  CallerScreen console(25, 50);
  console.answerCursorRequests(false);
  console.useAlternateScreen();
  dir.writeDoor(DoorSys::remote(1));
  CallerScreen caller;
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller,
                                {{"KVARN_CONSOLE", console.device()}, {"TERM", "xterm"}});
  ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue")) << seen(console, *door);
  caller.type("\r");
  ASSERT_TRUE(caller.waitFor("Command >")) << seen(console, *door);
  caller.type("q");
  ASSERT_TRUE(door->waitExit()) << seen(console, *door);
  ASSERT_TRUE(console.waitFor("Please wait")) << seen(console, *door);
  const int thanks = rowOf(caller, 25, "Thank you for using"),
            reload = rowOf(caller, 25, "Please wait");
  ASSERT_GT(thanks, 0);
  ASSERT_GT(reload, thanks);
  const int thanksHere = rowOf(console, 25, "Thank you for"),
            reloadHere = rowOf(console, 25, "Please wait");
  ASSERT_GT(thanksHere, 0) << seen(console, *door);
  EXPECT_EQ(reloadHere - thanksHere, reload - thanks) << seen(console, *door);
  EXPECT_EQ(rowOf(console, 25, "Sec(0)="), 0)
      << "no status line under the farewell" << seen(console, *door);
}

}  // namespace

// An 80x24 sysop terminal cannot show row 25: it says so once on its own
// screen and once in LINTEL.ERR; an 80x25 one says nothing.
class SmallSysopTerminal : public kvtest::RealDoorTest,
                           public ::testing::WithParamInterface<int> {};

TEST_P(SmallSysopTerminal, SaysOnceWhatItCannotShow) {
  const int rows = GetParam();
  const std::string note =
      "Sysop terminal 80x24: row 25 (minutes left, clock, HOME=Help) not shown";
  DoorDir dir;
  dir.writeDoor(DoorSys::remote(1));
  CallerScreen console(rows, 80);
  console.answerCursorRequests(false);
  CallerScreen caller;
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller,
                                {{"KVARN_CONSOLE", console.device()}, {"TERM", "xterm"}});
  ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue")) << seen(console, *door);
  ASSERT_TRUE(console.waitFor("Press <ENTER> to Continue")) << seen(console, *door);
  if (rows == 24) {
    EXPECT_TRUE(console.waitFor(note)) << seen(console, *door);
  }
  caller.type("\r");
  ASSERT_TRUE(caller.waitFor("Command >")) << seen(console, *door);
  caller.type("q");
  ASSERT_TRUE(door->waitExit()) << seen(console, *door);

  const std::string log = dir.exists("LINTEL.ERR") ? dir.read("LINTEL.ERR") : "";
  size_t count = 0;
  for (size_t at = log.find(note); at != std::string::npos; at = log.find(note, at + 1)) ++count;
  EXPECT_EQ(count, rows == 24 ? 1u : 0u) << log;
  // Shown once: the note's last words reach the terminal a single time.
  const std::string bytes = console.received();
  size_t shown = 0;
  for (size_t at = bytes.find("not shown"); at != std::string::npos;
       at = bytes.find("not shown", at + 1))
    ++shown;
  EXPECT_EQ(shown, rows == 24 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SmallSysopTerminal, ::testing::Values(24, 25));

// The note follows the console's size: shrunk while the door runs it says
// what the new size cannot show, changed again it says so for that size;
// the log has the note for the size it had when the door wrote it.
TEST_F(SmallSysopTerminal, TheNoteFollowsTheSizeAsItChanges) {
  DoorDir dir;
  dir.writeDoor(DoorSys::remote(1));
  CallerScreen console(25, 80);
  console.answerCursorRequests(false);
  CallerScreen caller;
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller,
                                {{"KVARN_CONSOLE", console.device()}, {"TERM", "xterm"}});
  ASSERT_TRUE(console.waitFor("Press <ENTER> to Continue")) << seen(console, *door);
  const std::string at24 =
      "Sysop terminal 80x24: row 25 (minutes left, clock, HOME=Help) not shown";
  const std::string at60 = "Sysop terminal 60x25: columns 61-80 not shown";
  console.resize(24, 80);
  door->signal(SIGWINCH);
  EXPECT_TRUE(console.waitFor(at24, 5000)) << seen(console, *door);
  console.resize(25, 60);
  door->signal(SIGWINCH);
  EXPECT_TRUE(console.waitFor(at60.substr(0, 60), 5000)) << seen(console, *door);
  caller.type("\r");
  ASSERT_TRUE(caller.waitFor("Command >")) << seen(console, *door);
  caller.type("q");
  ASSERT_TRUE(door->waitExit()) << seen(console, *door);
  const std::string log = dir.exists("LINTEL.ERR") ? dir.read("LINTEL.ERR") : "";
  EXPECT_NE(log.find(at60), std::string::npos) << log;
}
