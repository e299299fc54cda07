// Directories the door cannot write to, and a disk that fills up while the
// drop file is written back: the door ends with a report the sysop can read,
// an ordinary exit status and no core, and the old drop file stays whole.
//
// Root ignores permission bits, so as root the door runs as an unprivileged
// user (nobody) in a child, from a copy of the binary that user can reach;
// otherwise the test's own user is enough.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorSys;

// Who the door runs as, and what that takes from the test's directories.
struct RunAs {
  kvtest::ChildSetup setup;
  bool root = false;

  static RunAs current() {
    RunAs r;
    if (::geteuid() != 0) return r;
    r.root = true;
    const passwd* pw = ::getpwnam("nobody");
    r.setup.uid = pw ? pw->pw_uid : 65534;
    r.setup.gid = pw ? pw->pw_gid : 65534;
    return r;
  }

  // The door may read and write in `dir`.
  void writable(const std::string& dir) const {
    if (root) {
      ASSERT_EQ(::chown(dir.c_str(), *setup.uid, *setup.gid), 0) << dir;
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0) << dir;
  }
  // The door may read in `dir` but create nothing there.
  void readOnly(const std::string& dir) const { ASSERT_EQ(::chmod(dir.c_str(), 0555), 0) << dir; }
  // The caller's line: a pseudo-terminal the door's user may open.
  void line(const CallerScreen& caller) const {
    if (root) {
      ASSERT_EQ(::chown(caller.device().c_str(), *setup.uid, *setup.gid), 0);
    }
  }
};

// Puts a directory's mode back, so that it can be cleaned up.
struct ModeBack {
  std::string dir;
  ~ModeBack() { ::chmod(dir.c_str(), 0700); }
};

DoorSys caller() {
  DoorSys sys = DoorSys::remote(1);
  sys.line(11) = "  SPRINGFIELD  ";
  sys.line(44) = kvtest::clockMinutesAgo(0);
  return sys;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How a write-back is made to fail.
struct WriteBackFault {
  bool readOnlyNode;                          // the node directory cannot be written
  std::optional<unsigned long> maxFileBytes;  // or no file may grow past this
  const char* error;                          // the error number in the report
};

class FaultsUnwritable : public kvtest::RealDoorTest {
 protected:
  void SetUp() override {
    kvtest::RealDoorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    as_ = RunAs::current();
    if (!as_.root) return;
    door_ = std::make_unique<kvtest::ProgramCopy>(kvtest::kvarnBinary());
    // As root, the door must run as the unprivileged user: no bits count for root.
    DoorDir probe;
    ASSERT_EQ(::chown(probe.path().c_str(), *as_.setup.uid, *as_.setup.gid), 0);
    notConfined_ = kvtest::reachableFor(as_.setup, door_->path(), probe.path());
    if (!notConfined_.empty()) {
      as_ = RunAs{};
      door_.reset();
    }
  }

  // Permission bits hold for the door: it does not run as root.
  bool confined() const { return ::geteuid() != 0 || as_.root; }
  std::string whyNotConfined() const {
    return "running as root, and the unprivileged user cannot run the door there: " + notConfined_ +
           "; no directory can be made unwritable for the door";
  }
  std::string doorBinary() const { return door_ ? door_->path() : kvtest::kvarnBinary(); }

  // A door directory with its KVARN.CFG, and a node directory with the
  // drop file the configuration names.
  void layout(const DoorDir& door, const DoorDir& node, const char* logActivity) {
    node.write("DOOR.SYS", caller().text());
    door.write("KVARN.CFG", kvtest::kvarnConfig(node / "DOOR.SYS", "Test BBS", logActivity));
    as_.writable(door.path());
    as_.writable(node.path());
  }

  static std::string seen(const CallerScreen& c, kvtest::DoorProcess& door) {
    return "\n--- caller's screen ---\n" + c.text() + "\n--- door output ---\n" + door.output();
  }

  void failedWriteBack(const WriteBackFault& c);

  RunAs as_;
  std::unique_ptr<kvtest::ProgramCopy> door_;
  std::string notConfined_;
};

// NODEIN.NOW cannot be made: the caller is sent back, told so, and the drop
// file still goes back to the board. LINTEL.ERR cannot be written there
// either, so the reason must reach the sysop on stderr.
TEST_F(FaultsUnwritable, AReadOnlyDoorDirectorySendsTheCallerBackWithAReason) {
  if (!confined()) GTEST_SKIP() << whyNotConfined();
  DoorDir doorDir, node;
  ASSERT_NO_FATAL_FAILURE(layout(doorDir, node, "Y"));
  ASSERT_NO_FATAL_FAILURE(as_.readOnly(doorDir.path()));
  ModeBack back{doorDir.path()};
  CallerScreen screen;
  ASSERT_NO_FATAL_FAILURE(as_.line(screen));
  auto door = kvtest::startDoor(doorBinary(), doorDir, screen, {}, as_.setup);
  ASSERT_TRUE(screen.waitFor("Kelvarn cannot be started right now.")) << seen(screen, *door);
  auto code = door->waitExit();
  ASSERT_TRUE(code) << seen(screen, *door);
  EXPECT_EQ(*code, 0) << "ended by a signal or an error status" << seen(screen, *door);
  EXPECT_TRUE(screen.waitForReceived("Returning you to Test BBS"));
  EXPECT_EQ(entries(doorDir.path()), std::vector<std::string>{"KVARN.CFG"});

  // The turning-away road writes the drop file back.
  std::string written = node.read("DOOR.SYS");
  EXPECT_EQ(kvtest::doorSysDefect(written), "") << written;
  EXPECT_EQ(node.lines("DOOR.SYS").at(10), "SPRINGFIELD");

  std::string out = door->output();
  EXPECT_NE(out.find("NODEIN.NOW"), std::string::npos)
      << "with a read-only door directory the reason the caller was sent back "
         "(NODEIN.NOW not created) must reach the sysop on stderr, since LINTEL.ERR cannot "
         "be written there. stderr was: \""
      << out << "\"";
  // And what to fix, for whom.
  const uid_t uid = as_.setup.uid.value_or(::geteuid());
  const passwd* pw = ::getpwuid(uid);
  ASSERT_NE(pw, nullptr);
  const std::string fix =
      "; the door directory " + std::filesystem::canonical(doorDir.path()).string() +
      " must be writable by the door's user, " + pw->pw_name + " (uid " + std::to_string(uid) + ")";
  EXPECT_NE(out.find("kvarn: NODEIN.NOW not created, caller sent back: ./KVLOCK: "
                     "Permission denied" +
                     fix),
            std::string::npos)
      << out;
}

// The write-back fails: the framework's error trap reports it in LINTEL.ERR
// with the error number, and ends the program; the board keeps the drop
// file it wrote, and no temporary file is left beside it.
void FaultsUnwritable::failedWriteBack(const WriteBackFault& c) {
  DoorDir door, node;
  // No activity log: every other file the door writes stays small.
  ASSERT_NO_FATAL_FAILURE(layout(door, node, "N"));
  const std::string original = node.read("DOOR.SYS");
  if (c.maxFileBytes) {
    ASSERT_GT(original.size(), *c.maxFileBytes);
  }
  if (c.readOnlyNode) {
    // The drop file too: a writable one in a closed directory is written in place.
    ASSERT_EQ(::chmod((node.path() + "/DOOR.SYS").c_str(), 0444), 0);
    ASSERT_NO_FATAL_FAILURE(as_.readOnly(node.path()));
  }
  ModeBack back{node.path()};
  kvtest::ChildSetup setup = as_.setup;
  setup.maxFileBytes = c.maxFileBytes;

  CallerScreen screen;
  ASSERT_NO_FATAL_FAILURE(as_.line(screen));
  auto run = kvtest::startDoor(doorBinary(), door, screen, {}, setup);
  ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << seen(screen, *run);
  screen.type("\r");
  ASSERT_TRUE(screen.waitFor("Command >")) << seen(screen, *run);
  screen.type("q");
  auto code = run->waitExit();
  ASSERT_TRUE(code) << seen(screen, *run);
  EXPECT_EQ(*code, 0) << "ended by a signal or an error status" << seen(screen, *run);

  EXPECT_EQ(node.read("DOOR.SYS"), original);
  EXPECT_EQ(entries(node.path()), std::vector<std::string>{"DOOR.SYS"})
      << "a temporary file was left beside the drop file";
  // The error line, and a note that names the file and the node.
  auto err = door.lines("LINTEL.ERR");
  ASSERT_EQ(err.size(), 2u) << door.read("LINTEL.ERR");
  EXPECT_TRUE(
      std::regex_search(err[0], std::regex(std::string("^Lintelkit: ERROR # +") + c.error + " ")))
      << err[0];
  EXPECT_EQ(err[1].rfind("Kelvarn: node 1: ", 0), 0u) << err[1];
  EXPECT_NE(err[1].find(node.path() + "/DOOR.SYS"), std::string::npos) << err[1];
}

TEST_F(FaultsUnwritable, ADropFileDirectoryThatCannotBeWrittenIsReported) {
  if (!confined()) GTEST_SKIP() << whyNotConfined();
  failedWriteBack({true, std::nullopt, "70"});  // Permission denied
}

// A file-size limit stands in for a full disk: the temporary file cannot
// be written to its end.
TEST_F(FaultsUnwritable, ADiskThatFillsDuringTheWriteBackIsReported) {
  failedWriteBack({false, 256, "61"});  // Disk Full
}

}  // namespace
