// The real kvclean binary in a prepared door directory.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Returns bare names without their path, in a set, because directory iteration has no fixed order.
// Comparing the whole set shows a file removed by mistake as well as one left behind.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

TEST(KvcleanRun, CleansALowerCaseDoorDirectory) {
  kvtest::TempDir dir;
  for (const char* f : {"a.dat", "b.dat", "c.dat", "d.dat", "tapepath", "nodein.now", "time",
                        "kvvisit", "kvarn.cfg", "door.sys"})
    kvtest::writeFile(dir / f, "x\r\n");
  // The list names its files in upper case while the disk has them in lower case, and it separates
  // them both by line ends and by a comma with quotes. d.dat is not listed, so it must survive;
  // the list itself must go.
  kvtest::writeFile(dir / "files", "A.DAT\r\nB.DAT,\"C.DAT\"\r\n");
  kvtest::DoorProcess run(kvtest::kvcleanBinary(), {}, dir.path(), {});
  EXPECT_EQ(run.waitExit(), 0);
  EXPECT_EQ(run.output(), "Now Cleaning Kelvarn Directory.....\n");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"d.dat", "kvarn.cfg", "door.sys"}));
}

TEST(KvcleanRun, AnEmptyDirectoryShowsOnlyTheHeading) {
  kvtest::TempDir dir;
  kvtest::DoorProcess run(kvtest::kvcleanBinary(), {}, dir.path(), {});
  EXPECT_EQ(run.waitExit(), 0);
  // The exact match also proves that a missing list or marker file brings no complaint.
  EXPECT_EQ(run.output(), "Now Cleaning Kelvarn Directory.....\n");
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

// A marker and a TIME that stay would skip the next caller's title and
// charge minutes: each file that is there and cannot be deleted is named on
// stderr with the reason, and the exit code says so. (As root the cleaner
// runs as nobody, from a copy that user can reach.)
TEST(KvcleanRun, AFileThatCannotBeDeletedIsNamedAndTheExitCodeSaysSo) {
  kvtest::TempDir dir;
  for (const char* f : {"NODEIN.NOW", "TIME"}) kvtest::writeFile(dir / f, "x\r\n");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  struct ModeBack {
    std::string dir;
    ~ModeBack() { ::chmod(dir.c_str(), 0700); }
  } back{dir.path()};
  kvtest::ChildSetup setup;
  setup.stderrApart = true;
  std::string cleaner = kvtest::kvcleanBinary();
  std::unique_ptr<kvtest::ProgramCopy> copy;
  if (::geteuid() == 0) {
    setup.uid = 65534;
    setup.gid = 65534;
    copy = std::make_unique<kvtest::ProgramCopy>(cleaner);
    cleaner = copy->path();
    const std::string why = kvtest::reachableFor(setup, cleaner);
    if (!why.empty()) GTEST_SKIP() << "running as root, and nobody cannot run kvclean: " << why;
  }
  kvtest::DoorProcess run(cleaner, {}, dir.path(), {}, setup);
  EXPECT_EQ(run.waitExit(), 1);
  EXPECT_EQ(run.output(), "Now Cleaning Kelvarn Directory.....\n");
  EXPECT_EQ(run.errors(),
            "kvclean: cannot delete NODEIN.NOW: Permission denied\n"
            "kvclean: cannot delete TIME: Permission denied\n");
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"NODEIN.NOW", "TIME"}));
}

// An argument kvclean does not know cleans nothing: a mistyped option must
// not empty a door directory. --help says what it does.
TEST(KvcleanRun, AnArgumentItDoesNotKnowCleansNothing) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"--help"}, 0, "usage: kvclean\n"},
           {{"--version"},
            2,
            "kvclean: unknown argument '--version', nothing cleaned\nusage: kvclean\n"},
           {{"/tmp"}, 2, "kvclean: unknown argument '/tmp', nothing cleaned\nusage: kvclean\n"},
       }) {
    SCOPED_TRACE(c.args[0]);
    kvtest::TempDir dir;
    for (const char* f : {"nodein.now", "time", "tapepath"}) kvtest::writeFile(dir / f, "x\r\n");
    kvtest::DoorProcess run(kvtest::kvcleanBinary(), c.args, dir.path(), {});
    EXPECT_EQ(run.waitExit(), c.code);
    // rfind with position 0 can match only at the start, so text after the expected beginning is
    // allowed.
    EXPECT_EQ(run.output().rfind(c.says, 0), 0u) << run.output();
    EXPECT_EQ(run.output().find("Now Cleaning"), std::string::npos);
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"nodein.now", "time", "tapepath"}));
  }
}

TEST(KvcleanRun, OnATerminalTheScreenIsClearedFirst) {
  kvtest::TempDir dir;
  kvtest::writeFile(dir / "nodein.now", "x");
  int master = -1;
  // The child gets the new terminal as its stdin, stdout and stderr; the parent reads what it
  // prints from master.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // _exit, because the child is a copy of the test process and must not run its exit handlers or
    // flush its buffers. 126 and 127 both fail the check for status 0.
    if (::chdir(dir.path().c_str()) != 0) _exit(126);
    ::execl(kvtest::kvcleanBinary().c_str(), "kvclean", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buf[256];
  // Read to the end before waiting: a child blocked on a full terminal buffer would never exit.
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has ended
    seen.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The terminal turns the line end into CR LF.
  EXPECT_EQ(seen, "\x1b[2J\x1b[HNow Cleaning Kelvarn Directory.....\r\n");
  EXPECT_FALSE(fs::exists(dir / "nodein.now"));
}

}  // namespace
