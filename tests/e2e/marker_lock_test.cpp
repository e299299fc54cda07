// The visit's lock on the real binary: a door that dies leaves a marker
// the next door takes over; live doors on one directory still keep each
// other out; the lock goes with the caller into a module and back, whatever
// the module does with the marker or its descriptors; a marker made by hand
// keeps callers out; another user can neither open nor lock it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pc/marker.h"
#include "support/e2e.h"
#include "support/tempuser.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorSys;

std::string seen(const CallerScreen& c, kvtest::DoorProcess& door) {
  return "\n--- caller's screen ---\n" + c.text() + "\n--- door output ---\n" + door.output();
}

// The door at its menu for a fresh caller.
std::unique_ptr<kvtest::DoorProcess> atMenu(const DoorDir& dir, CallerScreen& screen) {
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen);
  EXPECT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << seen(screen, *door);
  screen.type("\r");
  EXPECT_TRUE(screen.waitFor("Command >")) << seen(screen, *door);
  return door;
}

// The inodes of the lock files the process has descriptors open on.
std::vector<ino_t> locksOpen(pid_t pid) {
  std::vector<ino_t> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string fd = dir + "/" + e->d_name;
      char buf[4096];
      ssize_t n = ::readlink(fd.c_str(), buf, sizeof buf - 1);
      struct stat st {};
      if (n > 0 && std::string(buf, static_cast<size_t>(n)).find("/KVLOCK") != std::string::npos &&
          ::stat(fd.c_str(), &st) == 0)
        out.push_back(st.st_ino);
    }
    ::closedir(d);
  }
  return out;
}

TEST(MarkerLock, ADoorKilledWithSigkillLeavesAMarkerTheNextDoorTakesOver) {
  DoorDir dir;
  dir.writeDoor(DoorSys::remote(1));
  CallerScreen first;
  auto door = atMenu(dir, first);
  ASSERT_TRUE(pc::markerHeld(dir / "NODEIN.NOW"));
  // As if after a hand-over: the dead visit's TIME is there too.
  dir.write("TIME", " 25 \r\n");
  door->signal(SIGKILL);
  ASSERT_TRUE(door->waitExit());
  ASSERT_TRUE(dir.exists("NODEIN.NOW"));
  EXPECT_FALSE(pc::markerHeld(dir / "NODEIN.NOW"));

  // The next caller gets in, as a new caller: the title, not the menu at once.
  CallerScreen next;
  auto again = atMenu(dir, next);
  EXPECT_TRUE(pc::markerHeld(dir / "NODEIN.NOW"));
  EXPECT_EQ(dir.read("NODEIN.NOW"), "Someone is in Kelvarn\r\n");
  EXPECT_FALSE(dir.exists("TIME"));
  auto err = dir.lines("LINTEL.ERR");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_NE(err[0].find("NODEIN.NOW was left by a visit that no longer runs, taken over, its "
                        "TIME removed ON "),
            std::string::npos)
      << err[0];
  next.type("q");
  auto code = again->waitExit();
  ASSERT_TRUE(code) << seen(next, *again);
  EXPECT_EQ(*code, 0);
}

struct stat fileStat(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

// Both doors read the same DOOR.SYS (one node directory for two
// connections): the turned-away one must not write the drop file of the
// visit inside, and says so.
TEST(MarkerLock, TwoLiveDoorsOnOneDirectoryStillExcludeEachOther) {
  DoorDir dir;
  dir.writeDoor(DoorSys::remote(1));
  CallerScreen inside;
  auto first = atMenu(dir, inside);
  const std::string dropBytes = dir.read("DOOR.SYS");
  const ino_t dropInode = fileStat(dir / "DOOR.SYS").st_ino;

  CallerScreen second;
  auto other = kvtest::startDoor(kvtest::kvarnBinary(), dir, second);
  ASSERT_TRUE(second.waitFor("Someone Else Is Currently Using Kelvarn.")) << seen(second, *other);
  auto code = other->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(fileStat(dir / "DOOR.SYS").st_ino, dropInode) << "the visit's drop file was replaced";
  EXPECT_EQ(dir.read("DOOR.SYS"), dropBytes);
  const auto log = dir.lines("LINTEL.ERR");
  ASSERT_EQ(log.size(), 1u) << dir.read("LINTEL.ERR");
  EXPECT_EQ(
      log[0].rfind("Kelvarn: node 1: ./DOOR.SYS not written back: the visit inside uses it", 0), 0u)
      << log[0];

  // A caller of another node, with a drop file of its own, is turned away
  // too, and that node's drop file goes back to its board as ever.
  ASSERT_EQ(::mkdir((dir / "node2").c_str(), 0755), 0);
  DoorSys otherNode = DoorSys::remote(1);
  otherNode.line(11) = "  SPRINGFIELD  ";
  dir.write("node2/DOOR.SYS", otherNode.text());
  dir.write("KVARN2.CFG", kvtest::kvarnConfig(dir / "node2/DOOR.SYS", "Test BBS"));
  const ino_t node2Inode = fileStat(dir / "node2/DOOR.SYS").st_ino;
  CallerScreen third;
  kvtest::ChildSetup onLine;
  kvtest::DoorProcess node2(kvtest::kvarnBinary(), {"KVARN2.CFG"}, dir.path(),
                            {{"KVARN_COM1", third.device()}, {"KVARN_CONSOLE", "none"}}, onLine);
  ASSERT_TRUE(third.waitFor("Someone Else Is Currently Using Kelvarn.")) << seen(third, node2);
  EXPECT_EQ(node2.waitExit(), 0);
  EXPECT_NE(fileStat(dir / "node2/DOOR.SYS").st_ino, node2Inode) << "not written back";
  EXPECT_EQ(dir.lines("node2/DOOR.SYS").at(10), "SPRINGFIELD");
  EXPECT_EQ(dir.lines("LINTEL.ERR").size(), 1u) << dir.read("LINTEL.ERR");

  // The turned-away node's script cleans after its door: the visit inside
  // is left alone.
  kvtest::DoorProcess clean(kvtest::kvcleanBinary(), {}, dir.path(), {});
  EXPECT_EQ(clean.waitExit(), 0);
  EXPECT_NE(clean.output().find("nothing cleaned"), std::string::npos) << clean.output();
  EXPECT_TRUE(dir.exists("NODEIN.NOW"));

  // The first visit is undisturbed and still holds the marker.
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(pc::markerHeld(dir / "NODEIN.NOW"));
  inside.type("q");
  code = first->waitExit();
  ASSERT_TRUE(code) << seen(inside, *first);
  EXPECT_EQ(*code, 0);
}

// While the caller is in a module the lock lives on (the module is the same
// process), so another node is kept out, also after the module deleted the
// marker and for as long as it takes to start the door again (here held
// open until the test says GO); and the module's TIME and visit record are
// left alone. Then the door comes back to its menu, holding the lock again.
// A module that closes every descriptor it inherited lets the lock go, but
// its process is the visit's, and the lock says so.
TEST(MarkerLock, TheLockLivesThroughTheModuleWhateverItDoesWithMarkerOrDescriptors) {
  struct Case {
    const char* what;
    const char* hygiene;  // what the module does first
  };
  for (const Case& c :
       {Case{"the module keeps its descriptors", ""},
        Case{
            "the module closes every descriptor above 2",
            "for fd in $(ls /proc/$$/fd); do [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done\n"}}) {
    SCOPED_TRACE(c.what);
    DoorDir dir;
    dir.writeDoor(DoorSys::remote(1));
    dir.writeScript("MODULE1.EXE", std::string("#!/bin/bash\n") + c.hygiene +
                                       "rm -f NODEIN.NOW\n"
                                       "( printf 'MODULE1 waiting\\r\\n' > \"$KVARN_COM1\" )\n"
                                       ": > IN_MODULE\n"
                                       "while [ ! -e GO ]; do sleep 0.05; done\n"
                                       "exec \"$KVARN_DOOR\" \"$@\"\n");
    CallerScreen caller;
    auto door = atMenu(dir, caller);
    caller.type("L");
    ASSERT_TRUE(caller.waitFor("MODULE1 waiting")) << seen(caller, *door);
    ASSERT_TRUE(kvtest::within(kvtest::kE2eTimeoutMs, [&] { return dir.exists("IN_MODULE"); }));
    ASSERT_FALSE(dir.exists("NODEIN.NOW"));
    EXPECT_TRUE(pc::visitRunning(dir / "KVLOCK")) << "the visit's lock died at the hand-over";
    const std::string time = dir.read("TIME"), record = dir.read("KVVISIT");
    ASSERT_FALSE(time.empty());

    CallerScreen second;
    auto other = kvtest::startDoor(kvtest::kvarnBinary(), dir, second);
    EXPECT_TRUE(second.waitFor("Someone Else Is Currently Using Kelvarn.")) << seen(second, *other);
    EXPECT_TRUE(other->waitExit());
    EXPECT_FALSE(dir.exists("NODEIN.NOW")) << "the other door made a marker";
    EXPECT_EQ(dir.read("TIME"), time);
    EXPECT_EQ(dir.read("KVVISIT"), record);
    // The board's cleaner on the turned-away node leaves the visit alone too.
    kvtest::DoorProcess clean(kvtest::kvcleanBinary(), {}, dir.path(), {});
    EXPECT_EQ(clean.waitExit(), 0);
    EXPECT_TRUE(dir.exists("TIME"));

    // The restarted door holds the lock again before it says a word: while
    // its ANSI test waits for the caller's answer, it is held.
    size_t mark = caller.receivedSize();
    caller.answerCursorRequests(false);
    dir.write("GO", "");
    ASSERT_TRUE(caller.waitForReceived("\x1b[6n", mark)) << seen(caller, *door);
    EXPECT_FALSE(kvtest::lockFree(dir / "KVLOCK"))
        << "the restarted door asks before it holds the lock";
    caller.answerCursorRequests(true);
    caller.type("\x1b[1;1R");
    ASSERT_TRUE(caller.waitForReceived("Command", mark)) << seen(caller, *door);
    ASSERT_TRUE(caller.waitFor("Command >"));
    EXPECT_EQ(caller.text().find("Someone Else"), std::string::npos) << caller.text();
    EXPECT_TRUE(pc::markerHeld(dir / "NODEIN.NOW"));
    // One descriptor on the lock, and the lock held by this visit again.
    struct stat now {};
    ASSERT_EQ(::stat((dir / "KVLOCK").c_str(), &now), 0);
    EXPECT_EQ(locksOpen(door->pid()), std::vector<ino_t>{now.st_ino});
    EXPECT_FALSE(kvtest::lockFree(dir / "KVLOCK")) << "the returned door does not hold the lock";
    // The turned-away door shared this visit's drop file, and left it alone.
    const auto log = dir.lines("LINTEL.ERR");
    ASSERT_EQ(log.size(), 1u) << dir.read("LINTEL.ERR");
    EXPECT_NE(log[0].find("./DOOR.SYS not written back: the visit inside uses it"),
              std::string::npos)
        << log[0];
    caller.type("q");
    auto code = door->waitExit();
    ASSERT_TRUE(code) << seen(caller, *door);
    EXPECT_EQ(*code, 0);
  }
}

// The module deletes the marker and is killed before it starts the door
// again: the visit is gone, and its TIME with it. The next caller used to
// come in as that visit's return, skipping the title and the entered line
// and charged its minutes.
TEST(MarkerLock, AVisitThatDiedInAModuleLeavesTheNextCallerAFreshStart) {
  DoorDir dir;
  dir.writeDoor(DoorSys::remote(1));
  dir.writeScript("MODULE1.EXE",
                  "#!/bin/sh\n"
                  "rm -f NODEIN.NOW\n"
                  ": > IN_MODULE\n"
                  "exec sleep 600\n");
  CallerScreen first;
  auto door = atMenu(dir, first);
  first.type("L");
  ASSERT_TRUE(kvtest::within(kvtest::kE2eTimeoutMs, [&] { return dir.exists("IN_MODULE"); }));
  ASSERT_TRUE(dir.exists("TIME"));
  door->signal(SIGKILL);
  ASSERT_TRUE(door->waitExit());
  ASSERT_FALSE(dir.exists("NODEIN.NOW"));

  CallerScreen next;
  auto again = atMenu(dir, next);  // the title first: a fresh entry
  EXPECT_FALSE(dir.exists("TIME"));
  const auto log = dir.lines("KVDOOR.LOG");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[1].find(" Entered Door at "), std::string::npos) << log[1];
  const std::string err = dir.read("LINTEL.ERR");
  EXPECT_NE(err.find("the visit before ended during a hand-over (NODEIN.NOW deleted, its process "
                     "gone), its TIME and KVVISIT removed"),
            std::string::npos)
      << err;
  next.type("q");
  EXPECT_TRUE(again->waitExit());
}

// A marker a person made closes the door on purpose: no door takes it over,
// every caller is turned away until kvclean removes it.
TEST(MarkerLock, AMarkerMadeByHandKeepsCallersOut) {
  DoorDir dir;
  dir.writeDoor(DoorSys::remote(1));
  // A visit ran here before, so the lock file records one.
  {
    CallerScreen first;
    auto door = atMenu(dir, first);
    first.type("q");
    ASSERT_TRUE(door->waitExit());
    kvtest::DoorProcess clean(kvtest::kvcleanBinary(), {}, dir.path(), {});
    ASSERT_EQ(clean.waitExit(), 0);
  }
  dir.write("NODEIN.NOW", "Closed for the tape drive's service\r\n");
  for (int i = 0; i < 2; ++i) {
    CallerScreen caller;
    auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller);
    EXPECT_TRUE(caller.waitFor("Someone Else Is Currently Using Kelvarn.")) << seen(caller, *door);
    EXPECT_TRUE(door->waitExit());
    EXPECT_NE(door->output().find("NODEIN.NOW was made by hand, not by a visit"), std::string::npos)
        << door->output();
    EXPECT_EQ(dir.read("NODEIN.NOW"), "Closed for the tape drive's service\r\n");
  }
  kvtest::DoorProcess clean(kvtest::kvcleanBinary(), {}, dir.path(), {});
  EXPECT_EQ(clean.waitExit(), 0);
  EXPECT_FALSE(dir.exists("NODEIN.NOW"));
  CallerScreen next;
  auto door = atMenu(dir, next);
  next.type("q");
  EXPECT_TRUE(door->waitExit());
}

// Another local user could open a marker made 0644 and hold a read lock on
// it, which kept every caller out and kvclean from cleaning. The marker and
// the lock are the door's user's only: the attacker cannot open either.
TEST(MarkerLock, AnotherUserCanNeitherOpenNorLockTheMarkerOrTheLock) {
  kvtest::TempUser attacker;
  if (!attacker.made()) GTEST_SKIP() << attacker.why();
  DoorDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // others may look in, as in a board's tree
  dir.writeDoor(DoorSys::remote(1));
  CallerScreen first;
  auto door = atMenu(dir, first);
  for (const char* name : {"NODEIN.NOW", "KVLOCK"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The attack: open it and hold a read lock for as long as possible.
    const std::string path = dir / name;
    const int got = attacker.run([&] {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) return errno == EACCES ? 10 : 11;
      struct flock fl {};
      fl.l_type = F_RDLCK;
      return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : 12;
    });
    EXPECT_EQ(got, 10) << "0: the attacker holds a read lock";
  }
  first.type("q");
  ASSERT_TRUE(door->waitExit());
  kvtest::DoorProcess clean(kvtest::kvcleanBinary(), {}, dir.path(), {});
  EXPECT_EQ(clean.waitExit(), 0);
  EXPECT_EQ(clean.output().find("nothing cleaned"), std::string::npos) << clean.output();
  EXPECT_FALSE(dir.exists("NODEIN.NOW"));
}

// A FIFO where the marker belongs: kvclean does not wait on it for ever,
// and the door names what it is.
TEST(MarkerLock, AFifoMarkerNeitherHangsTheCleanerNorPassesForADirectory) {
  DoorDir dir;
  dir.writeDoor(DoorSys::remote(1));
  ASSERT_EQ(::mkfifo((dir / "NODEIN.NOW").c_str(), 0600), 0);
  CallerScreen caller;
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller);
  EXPECT_TRUE(caller.waitFor("Kelvarn cannot be started right now.")) << seen(caller, *door);
  EXPECT_TRUE(door->waitExit());
  const std::string err = dir.read("LINTEL.ERR");
  EXPECT_NE(err.find("NODEIN.NOW is a FIFO, not a plain file"), std::string::npos) << err;

  kvtest::DoorProcess clean(kvtest::kvcleanBinary(), {}, dir.path(), {});
  const auto code = clean.waitExit(20'000);
  ASSERT_TRUE(code) << "kvclean hangs on the FIFO";
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(kvtest::present(dir / "NODEIN.NOW"));
}

}  // namespace
