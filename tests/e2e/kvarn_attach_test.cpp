// The real door with its caller on a pseudo-terminal and no sysop console,
// and `kvarn --attach` on a pseudo-terminal of its own as the sysop's
// terminal: what each side sees, the keys, the shell, the ways out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pc/attach.h"
#include "support/e2e.h"
#include "support/tempuser.h"

namespace {

using namespace std::chrono_literals;
using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorProcess;
using kvtest::DoorSys;

class KvarnAttach : public kvtest::RealDoorTest {
 protected:
  void SetUp() override {
    kvtest::RealDoorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    DoorSys d = DoorSys::remote(1);
    d.line(19) = "60";
    d.line(44) = kvtest::clockMinutesAgo(0);
    dir.writeDoor(d);
  }

  // `kvarn --attach DIR` with `term` as its terminal, set up as a sysop's
  // terminal is (line editing and echo for the shell; the client makes it raw).
  std::unique_ptr<DoorProcess> attach(CallerScreen& term, kvtest::ChildSetup setup = {},
                                      std::map<std::string, std::string> env = {},
                                      const std::string& binary = kvtest::kvarnBinary()) {
    kvtest::asSysopTerminal(term);
    setup.terminal = term.device();
    env.emplace("TERM", "xterm");
    return std::make_unique<DoorProcess>(binary, std::vector<std::string>{"--attach", dir.path()},
                                         dir.path(), env, setup);
  }

  // The door with its shell setting on, the caller at the menu, and a sysop
  // attached on `sysop` and in the F5 shell there.
  void intoSysopShell(CallerScreen& sysop, std::unique_ptr<DoorProcess>& door,
                      std::unique_ptr<DoorProcess>& client) {
    door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller, {{"KVARN_SHELL", "/bin/sh"}});
    toMenu();
    client = attach(sysop, {}, {{"SHELL", "/bin/sh"}, {"PS1", "sysop-shell$ "}});
    ASSERT_TRUE(sysop.waitFor("HOME=Help")) << shown(sysop);
    sysop.type("\x1b[15~");
    ASSERT_TRUE(caller.waitFor("Sysop has exited to DOS ...")) << seen();
    ASSERT_TRUE(sysop.waitFor("sysop-shell$")) << shown(sysop);
  }

  // The caller at the main menu.
  void toMenu() {
    ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue")) << seen();
    caller.type("\r");
    ASSERT_TRUE(caller.waitFor("Command >")) << seen();
  }

  // Where the door serves its console: the first of its user's places that
  // has the socket (the first place when none has).
  std::string socketPath() const {
    const std::string name = pc::attach::socketName(dir.path()).value();
    const std::vector<std::string> places = pc::attach::socketDirs(::geteuid());
    for (const std::string& p : places) {
      struct stat st {};
      if (::lstat((p + "/" + name).c_str(), &st) == 0) return p + "/" + name;
    }
    return (places.empty() ? pc::attach::socketDir(::geteuid()) : places[0]) + "/" + name;
  }
  bool socketThere() const {
    struct stat st {};
    return ::lstat(socketPath().c_str(), &st) == 0;
  }

  // The minutes-left field of the sysop's status line (row 25, columns 70-73).
  static int statusMinutes(const CallerScreen& sysop, int row) {
    const std::string r = sysop.row(row);
    try {
      return std::stoi(r.substr(69, 4));
    } catch (...) {
      return -1;
    }
  }
  // Minutes left plus minutes used (row 24): what the sysop's keys change,
  // whatever minutes of the clock pass meanwhile.
  static int statusBudget(const CallerScreen& sysop) {
    const int used = statusMinutes(sysop, 24), left = statusMinutes(sysop, 25);
    return used < 0 || left < 0 ? -1 : used + left;
  }

  // A test user's uid is new, but a run killed before its clean-up can have
  // left a directory of that uid's name behind, owned by a user since gone.
  static void forgetPlaces(uid_t uid) {
    std::filesystem::remove_all(pc::attach::socketDir(uid));  // whoever's it is
    for (const std::string& p : pc::attach::socketDirs(uid)) std::filesystem::remove_all(p);
  }

  static bool eventually(const std::function<bool()>& ok) {
    for (int i = 0; i < 3000; ++i) {
      if (ok()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string seen() const { return "\n--- caller's screen ---\n" + caller.text(); }
  static std::string shown(const CallerScreen& s) {
    return "\n--- sysop's screen ---\n" + s.text();
  }

  DoorDir dir;
  CallerScreen caller;
};

TEST_F(KvarnAttach, ASysopAttachesMidMenuUsesTheKeysAndDetachesWithTheCallerUndisturbed) {
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller);
  toMenu();
  ASSERT_TRUE(eventually([&] { return socketThere(); })) << "no socket at " << socketPath();
  struct stat st {};
  ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat(socketPath().substr(0, socketPath().rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Attaching: the screen at once, with both status lines; the caller gets nothing.
  size_t callerMark = caller.receivedSize();
  CallerScreen sysop;
  auto client = attach(sysop);
  ASSERT_TRUE(sysop.waitFor("Command >")) << shown(sysop);
  ASSERT_TRUE(sysop.waitFor("HOME=Help")) << shown(sysop);
  EXPECT_NE(sysop.row(24).find("JOHN DOE"), std::string::npos) << shown(sysop);
  EXPECT_EQ(caller.receivedSize(), callerMark);

  // Up: five minutes more, on the status line at once.
  ASSERT_TRUE(eventually([&] { return statusBudget(sysop) > 0; })) << shown(sysop);
  const int before = statusBudget(sysop);
  sysop.type("\x1b[A");
  ASSERT_TRUE(eventually([&] { return statusBudget(sysop) >= before + 5; })) << shown(sysop);

  // A chat, seen on both sides.
  sysop.type("\x1b[21~");
  ASSERT_TRUE(caller.waitFor("Sysop CHAT active at")) << seen();
  ASSERT_TRUE(sysop.waitFor("Sysop CHAT active at")) << shown(sysop);
  caller.type("hello sysop");
  ASSERT_TRUE(sysop.waitFor("hello sysop")) << shown(sysop);
  sysop.type("hi caller");
  ASSERT_TRUE(caller.waitFor("hi caller")) << seen();
  // Esc ends it; the menu comes back on both screens.
  const size_t chatMark = caller.receivedSize();
  sysop.type("\x1b");
  ASSERT_TRUE(caller.waitForReceived("Sysop CHAT ended at", chatMark)) << seen();
  ASSERT_TRUE(caller.waitFor("MAIN MENU")) << seen();
  ASSERT_TRUE(sysop.waitFor("Minutes Left")) << shown(sysop);

  // Detach (Ctrl-]): the client ends, the door and the caller stay where they were.
  std::this_thread::sleep_for(300ms);
  callerMark = caller.receivedSize();
  const std::string callerScreen = caller.text();
  sysop.type("\x1d");
  auto code = client->waitExit();
  ASSERT_TRUE(code) << "the client did not detach" << shown(sysop);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(sysop.waitFor("Detached from the door in")) << shown(sysop);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(door->running());
  EXPECT_EQ(caller.receivedSize(), callerMark);
  EXPECT_EQ(caller.text(), callerScreen);

  // Attaching again shows where the door is now.
  CallerScreen again;
  auto second = attach(again);
  ASSERT_TRUE(again.waitFor("Minutes Left")) << shown(again);
  ASSERT_TRUE(again.waitFor("HOME=Help")) << shown(again);

  // A second sysop at the same time is refused, and the first one stays.
  CallerScreen third;
  auto refused = attach(third);
  code = refused->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(third.waitFor("Another sysop is already attached to this door.")) << shown(third);
  EXPECT_EQ(third.text().find("HOME=Help"), std::string::npos) << "the refused sysop saw the door";
  again.type("\x1b[A");
  ASSERT_TRUE(eventually([&] { return statusBudget(again) >= before + 10; })) << shown(again);

  // The client killed while frames are on their way: the door goes on.
  for (int i = 0; i < 20; ++i) caller.type("x");
  second->signal(SIGKILL);
  ASSERT_TRUE(second->waitExit());
  callerMark = caller.receivedSize();
  caller.type("z");
  ASSERT_TRUE(caller.waitForReceived("z", callerMark)) << seen();
  EXPECT_TRUE(door->running());
  CallerScreen fourth;
  auto after = attach(fourth);
  ASSERT_TRUE(fourth.waitFor("HOME=Help")) << shown(fourth);

  // Quit: the ten minutes go back with the drop file; the attached sysop is told.
  caller.type("q");
  code = door->waitExit();
  ASSERT_TRUE(code) << seen();
  EXPECT_EQ(*code, 0);
  code = after->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(fourth.waitFor("The door has ended.")) << shown(fourth);
  auto lines = dir.lines("DOOR.SYS");
  ASSERT_EQ(lines.size(), 52u);
  // 60 at the start, 10 added; a minute may have turned (and a chat minute come back).
  EXPECT_GE(std::stoi(lines[18]), 69) << dir.read("DOOR.SYS");
  EXPECT_LE(std::stoi(lines[18]), 71) << dir.read("DOOR.SYS");
  EXPECT_FALSE(socketThere()) << "the socket outlived the door";
  EXPECT_FALSE(dir.exists("LINTEL.ERR")) << dir.read("LINTEL.ERR");
}

// An attached terminal resized from 80x24 to 60x25: the note says what the
// new size cannot show at once, not the old size's.
TEST_F(KvarnAttach, TheSizeNoteFollowsAResizedSysopTerminal) {
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller);
  toMenu();
  ASSERT_TRUE(eventually([&] { return socketThere(); }));
  CallerScreen sysop(24, 80);
  auto client = attach(sysop);
  ASSERT_TRUE(sysop.waitFor("Sysop terminal 80x24: row 25")) << shown(sysop);
  sysop.resize(25, 60);
  client->signal(SIGWINCH);
  ASSERT_TRUE(sysop.waitFor("Sysop terminal 60x25: columns 61-80", 5000)) << shown(sysop);
  EXPECT_EQ(sysop.text().find("80x24"), std::string::npos) << shown(sysop);
  caller.type("q");
  ASSERT_TRUE(door->waitExit());
}

TEST_F(KvarnAttach, TheSocketIsGoneWhileAModuleRunsAndTheMinutesAddedSurviveIt) {
  // The module notes whether the socket is there, then starts the door again.
  dir.writeScript("MODULE1.EXE",
                  "#!/bin/sh\n"
                  "if [ -e '" +
                      socketPath() +
                      "' ]; then echo there > SEEN; else echo gone > SEEN; fi\n"
                      "rm -f NODEIN.NOW\n"
                      "exec \"$KVARN_DOOR\" \"$@\"\n");
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller);
  toMenu();
  ASSERT_TRUE(eventually([&] { return socketThere(); }));
  // Five minutes more from the attached sysop before the caller leaves for the module.
  CallerScreen first;
  auto before = attach(first);
  ASSERT_TRUE(first.waitFor("HOME=Help")) << shown(first);
  ASSERT_TRUE(eventually([&] { return statusBudget(first) > 0; })) << shown(first);
  const int left = statusBudget(first);
  first.type("\x1b[A");
  ASSERT_TRUE(eventually([&] { return statusBudget(first) >= left + 5; })) << shown(first);

  const size_t mark = caller.receivedSize();
  caller.type("l");
  ASSERT_TRUE(eventually([&] { return dir.exists("SEEN"); }));
  EXPECT_EQ(dir.read("SEEN"), "gone\n");
  auto code = before->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(first.waitFor("The door handed the caller to")) << shown(first);

  // The door is back: the caller's next menu has the five minutes, and the
  // console is served again.
  ASSERT_TRUE(caller.waitForReceived("Command", mark)) << seen();
  std::smatch m;
  const std::string row = caller.row(14);
  ASSERT_TRUE(std::regex_search(row, m, std::regex("Minutes Left: (\\d+)"))) << seen();
  EXPECT_GE(std::stoi(m[1]), left + 4) << seen();
  ASSERT_TRUE(eventually([&] { return socketThere(); }));
  CallerScreen sysop;
  auto client = attach(sysop);
  ASSERT_TRUE(sysop.waitFor("Command >")) << shown(sysop);
  ASSERT_TRUE(sysop.waitFor("HOME=Help")) << shown(sysop);
}

class KvarnAttachSignal : public KvarnAttach, public ::testing::WithParamInterface<int> {};

TEST_P(KvarnAttachSignal, EndsTheDoorTellsTheSysopAndRemovesTheSocket) {
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller);
  toMenu();
  CallerScreen sysop;
  auto client = attach(sysop);
  ASSERT_TRUE(sysop.waitFor("HOME=Help")) << shown(sysop);
  door->signal(GetParam());
  auto code = door->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  code = client->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(sysop.waitFor("The door has ended.")) << shown(sysop);
  EXPECT_FALSE(socketThere());
}

INSTANTIATE_TEST_SUITE_P(HangupAndTerm, KvarnAttachSignal, ::testing::Values(SIGHUP, SIGTERM),
                         [](const auto& p) { return p.param == SIGHUP ? "Sighup" : "Sigterm"; });

TEST_F(KvarnAttach, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller);
  toMenu();
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the directory itself may be looked at
  CallerScreen sysop;
  ASSERT_EQ(::chmod(sysop.device().c_str(), 0666), 0);
  kvtest::ChildSetup nobody;
  nobody.uid = 65534;
  nobody.gid = 65534;
  // The client from a copy nobody can reach, wherever the build tree is.
  const kvtest::ProgramCopy clientBinary(kvtest::kvarnBinary());
  ASSERT_EQ(kvtest::reachableFor(nobody, clientBinary.path()), "");
  auto client = attach(sysop, nobody, {}, clientBinary.path());
  auto code = client->waitExit();
  ASSERT_TRUE(code);
  ASSERT_EQ(*code, 1) << shown(sysop);
  EXPECT_TRUE(sysop.waitFor("can be attached by that user or root")) << shown(sysop);
  EXPECT_EQ(sysop.text().find("Command >"), std::string::npos) << shown(sysop);
  EXPECT_TRUE(door->running());
}

TEST_F(KvarnAttach, NoDoorNoAttach) {
  CallerScreen sysop;
  auto client = attach(sysop);
  auto code = client->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(sysop.waitFor("no door is running in " + dir.path())) << shown(sysop);
}

TEST_F(KvarnAttach, TheShellRunsOnTheSysopsTerminalNotInTheDoor) {
  CallerScreen sysop;
  std::unique_ptr<DoorProcess> door, client;
  ASSERT_NO_FATAL_FAILURE(intoSysopShell(sysop, door, client));
  sysop.type("echo shell-$((6*7)) $$\r");
  ASSERT_TRUE(sysop.waitFor("shell-42", 5000)) << shown(sysop);
  // Nothing was started in the door's session, where the caller's line is.
  EXPECT_EQ(door->sessionProcesses(), std::vector<pid_t>{door->pid()});
  sysop.type("exit\r");
  ASSERT_TRUE(caller.waitFor("I'm back. Thanks for waiting!")) << seen();
  ASSERT_TRUE(sysop.waitFor("I'm back. Thanks for waiting!")) << shown(sysop);
  ASSERT_TRUE(sysop.waitFor("HOME=Help")) << shown(sysop);
}

// The caller hangs up while an attached sysop is in the shell: the visit
// ends then (drop file back), and the sysop's shell goes on on the sysop's
// side until the sysop leaves it, then the client says the door has ended.
TEST_F(KvarnAttach, ACallerWhoHangsUpWhileTheSysopIsInTheShellEndsTheVisit) {
  CallerScreen sysop;
  std::unique_ptr<DoorProcess> door, client;
  ASSERT_NO_FATAL_FAILURE(intoSysopShell(sysop, door, client));
  caller.hangUp();
  auto code = door->waitExit(20'000);
  ASSERT_TRUE(code) << "the visit waited for the sysop's shell";
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(kvtest::doorSysDefect(dir.read("DOOR.SYS")), "");
  sysop.type("echo still-$((6*7))\r");
  EXPECT_TRUE(sysop.waitFor("still-42", 5000)) << shown(sysop);
  sysop.type("exit\r");
  code = client->waitExit();
  ASSERT_TRUE(code);
  EXPECT_TRUE(sysop.waitFor("The door in " + dir.path() + " is gone.")) << shown(sysop);
}

// Another user makes a socket of the door's name in a directory of their
// own, which anyone can do (the name follows from stat of the door
// directory). Root's client used to take it: the impostor's screen on
// root's terminal, unfiltered, and root's keys (passwords too) for the
// impostor, also with no door running. Root attaches only to the visit's
// door, or with none running to the door directory owner's, and the
// impostor is never even connected to.
TEST_F(KvarnAttach, RootIsNeverServedByAnotherUsersSocket) {
  kvtest::TempUser attacker;
  if (!attacker.made()) GTEST_SKIP() << attacker.why();
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  forgetPlaces(attacker.uid());
  const std::string place = pc::attach::socketDir(attacker.uid());
  const std::string name = pc::attach::socketName(dir.path()).value();
  const std::string taken = place + "/TAKEN";
  // The impostor: serves a screen with a title and answers nothing else;
  // it notes every connection it gets.
  const pid_t impostor = attacker.spawn([&] {
    ::mkdir(place.c_str(), 0700);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s/%s", place.c_str(), name.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
      return 1;
    for (;;) {
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      ::close(::open(taken.c_str(), O_WRONLY | O_CREAT, 0644));
      const std::string m =
          pc::attach::message(pc::attach::Output, "\x1b]0;owned\x07IMPOSTOR SCREEN");
      (void)!::write(c, m.data(), m.size());
    }
  });
  ASSERT_TRUE(eventually([&] {
    struct stat st {};
    return ::lstat((place + "/" + name).c_str(), &st) == 0;
  }));
  for (bool doorRunning : {false, true}) {
    SCOPED_TRACE(doorRunning ? "a door is running" : "no door is running");
    std::unique_ptr<DoorProcess> door;
    if (doorRunning) {
      door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller);
      toMenu();
      ASSERT_TRUE(eventually([&] { return socketThere(); }));
    }
    CallerScreen sysop;
    auto client = attach(sysop);
    if (doorRunning) {
      EXPECT_TRUE(sysop.waitFor("Command >")) << shown(sysop);
      sysop.type("\x1d");  // detach
    }
    auto code = client->waitExit();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, doorRunning ? 0 : 1) << shown(sysop);
    if (!doorRunning) {
      EXPECT_TRUE(sysop.waitFor("no door is running")) << shown(sysop);
    }
    EXPECT_EQ(sysop.text().find("IMPOSTOR"), std::string::npos) << shown(sysop);
    EXPECT_FALSE(kvtest::present(taken)) << "root's client connected to the impostor";
    if (door) {
      caller.type("q");
      EXPECT_TRUE(door->waitExit());
    }
  }
  ::kill(impostor, SIGKILL);
  ::waitpid(impostor, nullptr, 0);
  std::filesystem::remove_all(place);
}

// Another user creating /tmp/kvarn-<uid> first (a directory, a file, a
// FIFO, a link) used to switch attach off for good. The door serves from a
// directory no one can name first, says so in LINTEL.ERR, and its own
// user's client finds it.
TEST_F(KvarnAttach, AnotherUserTakingTheUsualPlaceFirstDoesNotSwitchAttachOff) {
  kvtest::TempUser sysopUser, attacker;
  if (!sysopUser.made()) GTEST_SKIP() << sysopUser.why();
  if (!attacker.made()) GTEST_SKIP() << attacker.why();
  const kvtest::ChildSetup asSysop = sysopUser.setup();
  const kvtest::ProgramCopy door(kvtest::kvarnBinary());
  ASSERT_EQ(kvtest::reachableFor(asSysop, door.path()), "");
  const std::string usual = pc::attach::socketDir(sysopUser.uid());
  forgetPlaces(sysopUser.uid());
  for (const char* kind : {"directory", "file", "FIFO", "link"}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(attacker.run([&] {
      const std::string k = kind;
      if (k == "directory") return ::mkdir(usual.c_str(), 0777);
      if (k == "file") return ::close(::open(usual.c_str(), O_WRONLY | O_CREAT, 0666));
      if (k == "FIFO") return ::mkfifo(usual.c_str(), 0666);
      return ::symlink("/tmp", usual.c_str());
    }),
              0);
    DoorDir here;
    here.writeDoor(DoorSys::remote(1));
    ASSERT_EQ(::chown(here.path().c_str(), sysopUser.uid(), sysopUser.gid()), 0);
    for (const auto& e : std::filesystem::directory_iterator(here.path()))
      ASSERT_EQ(::chown(e.path().c_str(), sysopUser.uid(), sysopUser.gid()), 0);
    CallerScreen line;
    ASSERT_EQ(::chown(line.device().c_str(), sysopUser.uid(), sysopUser.gid()), 0);
    auto visit = kvtest::startDoor(door.path(), here, line, {}, asSysop);
    ASSERT_TRUE(line.waitFor("Press <ENTER> to Continue")) << line.text() << visit->output();
    line.type("\r");
    ASSERT_TRUE(line.waitFor("Command >")) << line.text();
    ASSERT_TRUE(eventually([&] { return here.exists("LINTEL.ERR"); }));
    const std::string err = here.read("LINTEL.ERR");
    EXPECT_NE(err.find("sysop console for kvarn --attach served in " + usual + "."),
              std::string::npos)
        << err;
    CallerScreen sysop;
    kvtest::asSysopTerminal(sysop);
    ASSERT_EQ(::chown(sysop.device().c_str(), sysopUser.uid(), sysopUser.gid()), 0);
    kvtest::ChildSetup onTerminal = asSysop;
    onTerminal.terminal = sysop.device();
    DoorProcess client(door.path(), {"--attach", here.path()}, here.path(), {{"TERM", "xterm"}},
                       onTerminal);
    EXPECT_TRUE(sysop.waitFor("Command >")) << shown(sysop);
    sysop.type("\x1d");
    EXPECT_EQ(client.waitExit(), 0) << shown(sysop);
    line.type("q");
    EXPECT_TRUE(visit->waitExit());
    std::filesystem::remove(usual);
    forgetPlaces(sysopUser.uid());
  }
}

}  // namespace
