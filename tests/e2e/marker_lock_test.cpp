// The marker's lock on the real binary: a door that dies leaves a marker
// the next door takes over; live doors on one directory still keep each
// other out; the lock goes with the caller into a module and back.
#include <dirent.h>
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

// The inodes of the marker files the process has descriptors open on
// (the marker is made under a temporary name, which is what /proc shows).
std::vector<ino_t> markersOpen(pid_t pid) {
  std::vector<ino_t> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string fd = dir + "/" + e->d_name;
      char buf[4096];
      ssize_t n = ::readlink(fd.c_str(), buf, sizeof buf - 1);
      struct stat st {};
      if (n > 0 &&
          std::string(buf, static_cast<size_t>(n)).find("NODEIN.NOW") != std::string::npos &&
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

TEST(MarkerLock, TwoLiveDoorsOnOneDirectoryStillExcludeEachOther) {
  DoorDir dir;
  dir.writeDoor(DoorSys::remote(1));
  CallerScreen inside;
  auto first = atMenu(dir, inside);

  CallerScreen second;
  auto other = kvtest::startDoor(kvtest::kvarnBinary(), dir, second);
  ASSERT_TRUE(second.waitFor("Someone Else Is Currently Using Kelvarn.")) << seen(second, *other);
  auto code = other->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(dir.exists("LINTEL.ERR")) << dir.read("LINTEL.ERR");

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
// process), so another node is still kept out; the module deletes the marker
// and starts the door again, which takes a new one and lets go of the old.
TEST(MarkerLock, TheLockGoesWithTheCallerIntoTheModuleAndBack) {
  DoorDir dir;
  dir.writeDoor(DoorSys::remote(1));
  dir.writeScript("MODULE1.EXE",
                  "#!/bin/sh\n"
                  "( printf 'MODULE1 waiting\\r\\n' > \"$KVARN_COM1\" )\n"
                  ": > IN_MODULE\n"
                  "while [ ! -e GO ]; do sleep 0.05; done\n"
                  "rm -f NODEIN.NOW\n"
                  "exec \"$KVARN_DOOR\" \"$@\"\n");
  CallerScreen caller;
  auto door = atMenu(dir, caller);
  caller.type("L");
  ASSERT_TRUE(caller.waitFor("MODULE1 waiting")) << seen(caller, *door);
  for (int i = 0; i < 200 && !dir.exists("IN_MODULE"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(pc::markerHeld(dir / "NODEIN.NOW")) << "the lock died at the hand-over";

  CallerScreen second;
  auto other = kvtest::startDoor(kvtest::kvarnBinary(), dir, second);
  EXPECT_TRUE(second.waitFor("Someone Else Is Currently Using Kelvarn.")) << seen(second, *other);
  EXPECT_TRUE(other->waitExit());

  size_t mark = caller.receivedSize();
  dir.write("GO", "");
  ASSERT_TRUE(caller.waitForReceived("Command", mark)) << seen(caller, *door);
  ASSERT_TRUE(caller.waitFor("Command >"));
  EXPECT_TRUE(pc::markerHeld(dir / "NODEIN.NOW"));
  // One descriptor on a marker: the new one; the old one was let go.
  struct stat now {};
  ASSERT_EQ(::stat((dir / "NODEIN.NOW").c_str(), &now), 0);
  EXPECT_EQ(markersOpen(door->pid()), std::vector<ino_t>{now.st_ino});
  EXPECT_FALSE(dir.exists("LINTEL.ERR")) << dir.read("LINTEL.ERR");
  caller.type("q");
  auto code = door->waitExit();
  ASSERT_TRUE(code) << seen(caller, *door);
  EXPECT_EQ(*code, 0);
}

}  // namespace
