// DOS paths on a Linux tree: separators, drive letters, case-insensitive lookup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pc/error.h"
#include "pc/files.h"
#include "support/doserror.h"
#include "support/fakes.h"
#include "support/tempdir.h"

namespace {

using kvtest::TempDir;
using kvtest::writeFile;

using kvtest::errorOf;

class FilesPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "home/bbs/node1");
    std::filesystem::create_directories(dir / "Pcb/Main");
    writeFile(dir / "home/bbs/node1/door.sys", "x");
    writeFile(dir / "Pcb/Main/Users", "u");
    // Two names that differ only in case.
    writeFile(dir / "Door.Sys", "1");
    writeFile(dir / "DOOR.SYS", "2");
  }
  TempDir dir;
  pc::FakeEnv env;
  pc::Settings settings;
  pc::LinuxFiles files{settings, dir.path()};
};

TEST_F(FilesPaths, RelativePathsFindNamesWithoutRegardToCase) {
  struct Case {
    const char* given;
    const char* found;  // relative to the root
  };
  const Case cases[] = {
      {"HOME/BBS/NODE1/DOOR.SYS", "home/bbs/node1/door.sys"},
      {"home/bbs/node1/door.sys", "home/bbs/node1/door.sys"},
      {"HOME\\BBS\\NODE1\\DOOR.SYS", "home/bbs/node1/door.sys"},
      {"home\\\\Bbs//node1\\Door.sys", "home/bbs/node1/door.sys"},
      {"PCB\\MAIN\\USERS", "Pcb/Main/Users"},
      // The exact name wins over another spelling of it.
      {"Door.Sys", "Door.Sys"},
      {"DOOR.SYS", "DOOR.SYS"},
      // No exact name: the first in sorted order.
      {"door.sys", "DOOR.SYS"},
      // Missing parts keep the name as given; found parts before them are matched.
      {"HOME/BBS/NODE2/DOOR.SYS", "home/bbs/NODE2/DOOR.SYS"},
      {"PCB/MAIN/NEW.DAT", "Pcb/Main/NEW.DAT"},
      {"HOME/BBS/NODE1/../NODE1/DOOR.SYS", "home/bbs/node1/../node1/door.sys"},
  };
  for (const auto& c : cases) EXPECT_EQ(files.resolve(c.given), dir / c.found) << c.given;
  // DOS takes a name up to its NUL.
  EXPECT_EQ(files.resolve(std::string_view("PCB\\MAIN\\USERS\0junk", 19)), dir / "Pcb/Main/Users");
}

TEST_F(FilesPaths, AbsolutePathsAreLookedUpFromTheTop) {
  std::string upper = dir.path() + "/HOME/BBS/NODE1/DOOR.SYS";
  EXPECT_EQ(files.resolve(upper), dir / "home/bbs/node1/door.sys");
  EXPECT_TRUE(files.exists(upper));
  EXPECT_TRUE(files.canOpenForReading(upper));
}

TEST_F(FilesPaths, DriveLettersMapThroughTheirSetting) {
  env.vars["KVARN_DRIVE_C"] = dir.path();
  env.vars["KVARN_DRIVE_d"] = dir / "home/bbs";
  settings = pc::Settings::read(env);
  struct Case {
    const char* given;
    const char* found;
  };
  const Case cases[] = {
      {"C:\\PCB\\MAIN\\USERS", "Pcb/Main/Users"},
      {"c:\\pcb\\main\\users", "Pcb/Main/Users"},
      {"C:PCB\\MAIN\\USERS", "Pcb/Main/Users"},  // relative to the drive's directory
      {"D:\\NODE1\\DOOR.SYS", "home/bbs/node1/door.sys"},
      {"d:node1/door.sys", "home/bbs/node1/door.sys"},
  };
  for (const auto& c : cases) EXPECT_EQ(files.resolve(c.given), dir / c.found) << c.given;
  EXPECT_EQ(std::filesystem::path(files.resolve("C:")), std::filesystem::path(dir.path()));
}

// As on DOS, ".." stops at the drive's root: a drive letter's path never
// reaches a file outside the directory its setting names.
TEST_F(FilesPaths, DotDotStopsAtTheRootOfADrive) {
  env.vars["KVARN_DRIVE_C"] = dir / "home/bbs";
  settings = pc::Settings::read(env);
  struct Case {
    const char* given;
    const char* found;
  };
  const Case cases[] = {
      {"C:\\..\\..\\NODE1\\DOOR.SYS", "home/bbs/node1/door.sys"},
      {"C:..\\NODE1\\DOOR.SYS", "home/bbs/node1/door.sys"},
      {"C:\\NODE1\\..\\..\\..\\NODE1\\DOOR.SYS", "home/bbs/node1/door.sys"},
      {"C:\\NODE1\\..\\NODE1\\DOOR.SYS", "home/bbs/node1/door.sys"},
      {"C:\\..\\..\\tmp\\x\\DOOR.SYS", "home/bbs/tmp/x/DOOR.SYS"},
      {"C:\\NOWHERE\\..\\NODE1\\DOOR.SYS", "home/bbs/node1/door.sys"},
  };
  for (const auto& c : cases) EXPECT_EQ(files.resolve(c.given), dir / c.found) << c.given;
  // Linux paths keep Linux's meaning.
  EXPECT_EQ(files.resolve(dir.path() + "/home/bbs/../bbs/node1/door.sys"),
            dir.path() + "/home/bbs/../bbs/node1/door.sys");
}

TEST_F(FilesPaths, AnUnmappedDriveIsDeviceUnavailable) {
  try {
    files.resolve("E:\\PCB\\PCBOARD.DAT");
    FAIL() << "no error";
  } catch (const pc::DosError& e) {
    EXPECT_EQ(e.number(), pc::err::DeviceUnavailable);
    EXPECT_NE(std::string(e.what()).find("KVARN_DRIVE_E"), std::string::npos) << e.what();
  }
  EXPECT_EQ(errorOf([&] { files.openText("E:\\X"); }), 68);
  // The yes/no tests answer no rather than fail.
  EXPECT_FALSE(files.exists("E:\\X"));
  EXPECT_FALSE(files.canOpenForReading("E:\\X"));
  EXPECT_FALSE(files.remove("E:\\X"));
}

TEST_F(FilesPaths, NewFilesKeepTheNameAsGiven) {
  files.replaceText("home/BBS/NEW.TXT", {"a"});
  EXPECT_TRUE(std::filesystem::exists(dir / "home/bbs/NEW.TXT"));
  EXPECT_FALSE(std::filesystem::exists(dir / "home/bbs/new.txt"));
  // And are found again by any spelling.
  EXPECT_EQ(files.openText("HOME/BBS/new.txt").readLine(), "a");
}

TEST_F(FilesPaths, ExistsAndCanOpen) {
  struct Case {
    const char* name;
    bool exists;
    bool canOpen;
  };
  const Case cases[] = {
      {"HOME/BBS/NODE1/DOOR.SYS", true, true},
      {"HOME/BBS", true, false},  // a directory exists but is no file to open
      {"NOPE.TXT", false, false},
      {"NOPE/NOPE.TXT", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files.exists(c.name), c.exists) << c.name;
    EXPECT_EQ(files.canOpenForReading(c.name), c.canOpen) << c.name;
  }
}

TEST_F(FilesPaths, ListGivesPlainFilesOnly) {
  auto names = files.list("PCB/MAIN");
  EXPECT_EQ(names, std::vector<std::string>{"Users"});
  names = files.list(".");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DOOR.SYS", "Door.Sys"}));
  EXPECT_EQ(errorOf([&] { files.list("NOWHERE"); }), pc::err::PathNotFound);
}

TEST_F(FilesPaths, RemoveDeletesFilesOnly) {
  EXPECT_TRUE(files.remove("pcb/main/USERS"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Pcb/Main/Users"));
  EXPECT_FALSE(files.remove("pcb/main/USERS"));
  EXPECT_FALSE(files.remove("PCB/MAIN"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Pcb/Main"));
}

}  // namespace
