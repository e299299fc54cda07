// The real kvclean binary in a prepared door directory.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "support/e2e.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
  return out;
}

TEST(KvcleanRun, CleansALowerCaseDoorDirectory) {
  kvtest::TempDir dir;
  for (const char* f : {"a.dat", "b.dat", "c.dat", "d.dat", "tapepath", "nodein.now", "time",
                        "kvarn.cfg", "door.sys"})
    kvtest::writeFile(dir / f, "x\r\n");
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
  EXPECT_EQ(run.output(), "Now Cleaning Kelvarn Directory.....\n");
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

TEST(KvcleanRun, OnATerminalTheScreenIsClearedFirst) {
  kvtest::TempDir dir;
  kvtest::writeFile(dir / "nodein.now", "x");
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(dir.path().c_str()) != 0) _exit(126);
    ::execl(kvtest::kvcleanBinary().c_str(), "kvclean", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  char buf[256];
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
