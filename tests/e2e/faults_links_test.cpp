// The real door in a door directory that someone has laid traps in: another
// user's symbolic links in place of its work files, FIFOs in place of its
// logs, and a drop-file path that climbs out of the directory its drive
// stands for. The door writes nothing outside, never hangs, and says why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/e2e.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorSys;

constexpr uid_t kOtherUser = 65534;  // nobody

class FaultsLinks : public kvtest::RealDoorTest {
 protected:
  static DoorSys caller() {
    DoorSys d = DoorSys::remote(1);
    d.line(11) = "  SPRINGFIELD  ";
    d.line(44) = kvtest::clockMinutesAgo(0);
    return d;
  }

  // dir/NAME -> outside/target ("precious"), the link owned by another user.
  static void foreignLink(const DoorDir& dir, const DoorDir& outside, const std::string& name) {
    outside.write("target", "precious\r\n");
    std::filesystem::create_symlink(outside / "target", dir / name);
    ASSERT_EQ(::lchown((dir / name).c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
  }

  static std::string seen(const CallerScreen& c, kvtest::DoorProcess& door) {
    return "\n--- caller's screen ---\n" + c.text() + "\n--- door output ---\n" + door.output();
  }

  // Title, menu, and `key` at the menu; the door's exit code.
  static std::optional<int> visit(const DoorDir& dir, CallerScreen& screen,
                                  kvtest::DoorProcess& door, const char* key = "q") {
    EXPECT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << seen(screen, door);
    screen.type("\r");
    EXPECT_TRUE(screen.waitFor("Command >")) << seen(screen, door);
    screen.type(key);
    return door.waitExit();
  }
};

// The activity log and the error log are other users' links: neither target
// is touched; the log that could not be written is noted in the error log,
// and what the error log could not take reaches stderr.
TEST_F(FaultsLinks, AnotherUsersLinksInPlaceOfTheLogsAreNotWrittenThrough) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: only root can make a link that belongs to another user";
  struct Case {
    const char* link;
    const char* noteIn;  // where the door says why: a file of the door directory, or stderr
  };
  for (const Case c : {Case{"KVDOOR.LOG", "LINTEL.ERR"}, Case{"LINTEL.ERR", "stderr"}}) {
    SCOPED_TRACE(c.link);
    DoorDir dir, outside;
    dir.writeDoor(caller());
    ASSERT_NO_FATAL_FAILURE(foreignLink(dir, outside, c.link));
    if (std::string(c.link) == "LINTEL.ERR") {
      // Make the door note something: KVDOOR.LOG is a directory.
      std::filesystem::create_directory(dir / "KVDOOR.LOG");
    }
    CallerScreen screen;
    auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen);
    auto code = visit(dir, screen, *door);
    ASSERT_TRUE(code) << seen(screen, *door);
    EXPECT_EQ(*code, 0) << seen(screen, *door);
    EXPECT_EQ(outside.read("target"), "precious\r\n");
    const std::string where =
        std::string(c.noteIn) == "stderr" ? door->output() : dir.read(c.noteIn);
    EXPECT_NE(
        where.find(std::string(c.link == std::string("KVDOOR.LOG") ? "KVDOOR.LOG" : "LINTEL.ERR") +
                   " not written"),
        std::string::npos)
        << c.noteIn << ": " << where;
    EXPECT_NE(where.find("Permission denied"), std::string::npos) << c.noteIn << ": " << where;
  }
}

// TIME is another user's link: the hand-over cannot write it, so the caller
// stays at the menu and the target keeps its bytes.
TEST_F(FaultsLinks, AnotherUsersLinkInPlaceOfTimeKeepsTheCallerAtTheMenu) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: only root can make a link that belongs to another user";
  DoorDir dir, outside;
  dir.writeDoor(caller());
  dir.writeModule("MODULE1.EXE", "MODULE1 stand-in");
  CallerScreen screen;
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen);
  ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << seen(screen, *door);
  screen.type("\r");
  ASSERT_TRUE(screen.waitFor("Command >")) << seen(screen, *door);
  ASSERT_NO_FATAL_FAILURE(foreignLink(dir, outside, "TIME"));
  screen.type("l");
  ASSERT_TRUE(screen.waitFor("That service is not available right now.")) << seen(screen, *door);
  EXPECT_TRUE(screen.waitFor("Command >")) << seen(screen, *door);
  screen.type("q");
  auto code = door->waitExit();
  ASSERT_TRUE(code) << seen(screen, *door);
  EXPECT_EQ(outside.read("target"), "precious\r\n");
  EXPECT_NE(dir.read("LINTEL.ERR").find("TIME not written"), std::string::npos)
      << dir.read("LINTEL.ERR");
}

// FIFOs as both logs: the visit runs to its end as with unwritable logs,
// and a SIGTERM at any point still ends the door.
TEST_F(FaultsLinks, FifosInPlaceOfTheLogsNeitherHangTheDoorNorStopTheSignals) {
  for (const bool term : {false, true}) {
    SCOPED_TRACE(term ? "SIGTERM at the menu" : "Q at the menu");
    DoorDir dir;
    dir.writeDoor(caller());
    ASSERT_EQ(::mkfifo((dir / "KVDOOR.LOG").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "LINTEL.ERR").c_str(), 0600), 0);
    CallerScreen screen;
    auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen);
    ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << seen(screen, *door);
    screen.type("\r");
    ASSERT_TRUE(screen.waitFor("Command >")) << seen(screen, *door);
    if (term)
      door->signal(SIGTERM);
    else
      screen.type("q");
    auto code = door->waitExit();
    ASSERT_TRUE(code) << "the door hangs" << seen(screen, *door);
    EXPECT_EQ(*code, 0) << seen(screen, *door);
    EXPECT_NE(door->output().find("LINTEL.ERR"), std::string::npos)
        << "the notes the error log could not take reach stderr: " << door->output();
  }
}

// `C:\..\DOOR.SYS` with C: on the node directory: ".." stops at the drive's
// root, so the node's own DOOR.SYS is read and written back, and the file
// one level up, outside the drive, keeps its bytes.
TEST_F(FaultsLinks, DotDotInADrivePathStaysInsideTheDrive) {
  DoorDir dir, top;
  std::filesystem::create_directory(top / "c");
  DoorSys outsideCaller = caller();
  outsideCaller.line(10) = "SOMEONE ELSE";
  top.write("DOOR.SYS", outsideCaller.text());
  top.write("c/DOOR.SYS", caller().text());
  dir.write("KVARN.CFG", kvtest::kvarnConfig("C:\\..\\..\\DOOR.SYS", "Test BBS"));
  CallerScreen screen;
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen, {{"KVARN_DRIVE_C", top / "c"}});
  auto code = visit(dir, screen, *door);
  ASSERT_TRUE(code) << seen(screen, *door);
  EXPECT_EQ(top.read("DOOR.SYS"), outsideCaller.text());
  EXPECT_EQ(top.lines("c/DOOR.SYS").at(10), "SPRINGFIELD") << "the drive's file was written back";
}

}  // namespace
