// The caller goes, or the board signals the door, at each place the door
// waits: the title prompt, the main menu, the prompt of a paged file, a sysop
// chat, and a large ANSI screen the caller has stopped reading. Every time
// the door must end on the carrier-lost road: no farewell, the drop file
// written back whole, exit code 0, and nothing of it left running. Every
// other signal whose default would end the door (Ctrl-C on a board's
// terminal, a stray kill) ends it the same way; the stop signals do not
// stop it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorSys;

enum class Place { TitlePrompt, MainMenu, PagedFile, Chat, LargeScreen };
enum class Way { LineClosed, Sighup, Sigterm, OtherSignal };

struct Case {
  Place place;
  Way way;
  int sig = 0;  // for OtherSignal
};

std::string placeName(Place p) {
  switch (p) {
    case Place::TitlePrompt: return "TitlePrompt";
    case Place::MainMenu: return "MainMenu";
    case Place::PagedFile: return "PagedFile";
    case Place::Chat: return "Chat";
    case Place::LargeScreen: return "LargeScreen";
  }
  return "?";
}

std::string wayName(Way w) {
  switch (w) {
    case Way::LineClosed: return "LineClosed";
    case Way::Sighup: return "Sighup";
    case Way::Sigterm: return "Sigterm";
    case Way::OtherSignal: return "Other";
  }
  return "?";
}

std::string caseName(const Case& c) {
  if (c.way != Way::OtherSignal) return placeName(c.place) + wayName(c.way);
  return placeName(c.place) + "Sig" + sigabbrev_np(c.sig);
}

void PrintTo(const Case& c, std::ostream* os) { *os << caseName(c); }

template <class Pred>
bool eventually(Pred done, int timeoutMs = kvtest::kE2eTimeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A plain-text menu screen of 45 lines: shown page by page, so the door
// waits at the more-prompt after line 21.
std::string pagedMenu() {
  std::string s;
  for (int i = 1; i <= 45; ++i) s += "Menu text line " + std::to_string(i) + "\r\n";
  return s;
}

// An ANSI menu screen ("[s" on line 1) of about 4.5 MB, sent in one piece:
// far more than a line buffers, so the door is still sending it when the
// caller stops reading.
std::string largeAnsiMenu() {
  std::string s = "\x1b[s\x1b[2J\x1b[1;1HLarge screen\r\n";
  std::string row(3000, 'x');
  for (int i = 0; i < 1500; ++i) s += "\x1b[1;3" + std::to_string(i % 8) + "m" + row + "\r\n";
  return s;
}

class FaultsHangup : public kvtest::RealDoorTest, public ::testing::WithParamInterface<Case> {
 protected:
  static std::string seen(const CallerScreen& c, kvtest::DoorProcess& door) {
    return "\n--- caller's screen ---\n" + c.text() + "\n--- door output ---\n" + door.output();
  }
};

TEST_P(FaultsHangup, EndsOnTheCarrierLostRoadWithTheDropFileWrittenBack) {
  const Case c = GetParam();
  DoorDir dir;
  DoorSys sys = DoorSys::remote(1);
  sys.line(11) = "  SPRINGFIELD  ";  // trimmed on the way back: proof of a write-back
  sys.line(19) = "60";
  sys.line(44) = kvtest::clockMinutesAgo(0);
  dir.writeDoor(sys);
  if (c.place == Place::PagedFile) dir.write("MAINMENU.ANS", pagedMenu());
  if (c.place == Place::LargeScreen) dir.write("MAINMENU.ANS", largeAnsiMenu());

  CallerScreen caller;
  std::unique_ptr<CallerScreen> console;
  std::map<std::string, std::string> env;
  if (c.place == Place::Chat) {
    // The sysop's console is a terminal of its own; F10 arrives as xterm sends it.
    console = std::make_unique<CallerScreen>();
    console->answerCursorRequests(false);
    env = {{"KVARN_CONSOLE", console->device()}, {"TERM", "xterm"}};
  }
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller, env);

  ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue")) << seen(caller, *door);
  switch (c.place) {
    case Place::TitlePrompt: break;
    case Place::MainMenu:
      caller.type("\r");
      ASSERT_TRUE(caller.waitFor("Command >")) << seen(caller, *door);
      break;
    case Place::PagedFile:
      caller.type("\r");
      ASSERT_TRUE(caller.waitFor("to Continue or <E> to Exit")) << seen(caller, *door);
      EXPECT_NE(caller.text().find("Menu text line 21"), std::string::npos);
      EXPECT_EQ(caller.text().find("Menu text line 22"), std::string::npos);
      break;
    case Place::Chat:
      caller.type("\r");
      ASSERT_TRUE(caller.waitFor("Command >")) << seen(caller, *door);
      console->type("\x1b[21~");
      ASSERT_TRUE(caller.waitFor("Sysop CHAT active at")) << seen(caller, *door);
      caller.type("hello sysop");
      ASSERT_TRUE(caller.waitFor("hello sysop")) << seen(caller, *door);
      break;
    case Place::LargeScreen:
      caller.stopReading();
      caller.type("\r");
      // The line fills up with the screen: the door's writes block there.
      ASSERT_TRUE(eventually([&] { return caller.unreadBytes() >= 2048; }))
          << "the door never filled the line" << seen(caller, *door);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ASSERT_TRUE(door->running()) << seen(caller, *door);
      break;
  }

  const size_t mark = caller.receivedSize();
  switch (c.way) {
    case Way::LineClosed: caller.hangUp(); break;
    case Way::Sighup: door->signal(SIGHUP); break;
    case Way::Sigterm: door->signal(SIGTERM); break;
    case Way::OtherSignal: door->signal(c.sig); break;
  }
  auto code = door->waitExit();
  ASSERT_TRUE(code) << "the door did not end" << seen(caller, *door);
  EXPECT_EQ(*code, 0) << seen(caller, *door);

  // The carrier-lost road says no farewell; its closing line says how.
  std::string after = caller.received().substr(mark);
  EXPECT_EQ(after.find("Thank you for using"), std::string::npos) << after;
  auto log = dir.lines("KVDOOR.LOG");
  ASSERT_EQ(log.size(), 2u) << dir.read("KVDOOR.LOG");
  EXPECT_NE(log[0].find(" Entered Door at "), std::string::npos) << log[0];
  EXPECT_NE(
      log[1].find(c.way == Way::LineClosed ? " Lost Carrier in Door at " : " Hung Up in Door at "),
      std::string::npos)
      << log[1];
  EXPECT_FALSE(dir.exists("LINTEL.ERR")) << dir.read("LINTEL.ERR");

  std::string written = dir.read("DOOR.SYS");
  EXPECT_EQ(kvtest::doorSysDefect(written), "") << written;
  auto lines = dir.lines("DOOR.SYS");
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[10], "SPRINGFIELD");
  // Line 19: the minutes left at the end, a minute or two less than at the
  // start when the clock turned meanwhile.
  int left = std::stoi(lines[18]);
  EXPECT_LE(left, 60);
  EXPECT_GE(left, 57);
  for (int n : {1, 10, 15, 20, 44, 52}) EXPECT_EQ(lines[n - 1], sys.line(n)) << "line " << n;

  EXPECT_TRUE(door->sessionProcesses().empty()) << "left running after the door ended";
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Place p :
       {Place::TitlePrompt, Place::MainMenu, Place::PagedFile, Place::Chat, Place::LargeScreen})
    for (Way w : {Way::LineClosed, Way::Sighup, Way::Sigterm}) cases.push_back({p, w});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryWait, FaultsHangup, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return caseName(p.param); });

std::vector<Case> otherSignals() {
  std::vector<Case> cases;
  for (Place p :
       {Place::TitlePrompt, Place::MainMenu, Place::PagedFile, Place::Chat, Place::LargeScreen})
    for (int s : {SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ, SIGVTALRM, SIGPROF})
      cases.push_back({p, Way::OtherSignal, s});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EverySignalThatEnds, FaultsHangup, ::testing::ValuesIn(otherSignals()),
                         [](const ::testing::TestParamInfo<Case>& p) { return caseName(p.param); });

// SIGTSTP, SIGTTIN and SIGTTOU at the title prompt, with the door in a
// process group that is not orphaned (a job of a shell with job control,
// as on a board's terminal), where the kernel stops a program that takes
// their default: the door is not stopped (it would hold the caller and the
// lock until someone continued it) and goes on answering the caller.
TEST(FaultsStop, TheStopSignalsDoNotStopTheDoor) {
  DoorDir dir;
  dir.writeDoor(DoorSys::remote(1));
  CallerScreen caller;
  kvtest::DoorProcess shell("/bin/bash",
                            {"-c", "set -m; \"$KVARN_DOOR\" KVARN.CFG & echo $! > DOORPID; wait"},
                            dir.path(),
                            {{"KVARN_COM1", caller.device()},
                             {"KVARN_CONSOLE", "none"},
                             {"KVARN_DOOR", kvtest::kvarnBinary()}});
  ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue")) << caller.text() << shell.output();
  const pid_t door = std::stoi(dir.read("DOORPID"));
  auto state = [&] {
    const std::string stat = kvtest::readFile("/proc/" + std::to_string(door) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren == std::string::npos ? std::string("gone") : stat.substr(paren + 2, 1);
  };
  for (int s : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(sigabbrev_np(s));
    ::kill(door, s);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(state(), "T") << "stopped";
    ::kill(door, SIGCONT);
  }
  caller.type("\r");
  EXPECT_TRUE(caller.waitFor("Command >")) << caller.text() << shell.output();
  caller.type("q");
  EXPECT_TRUE(shell.waitExit());
  if (state() != "gone") ::kill(door, SIGKILL);
}

}  // namespace
