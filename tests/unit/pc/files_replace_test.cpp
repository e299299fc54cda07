// Whole-file replacement that never tears the old file, and exclusive creation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "pc/error.h"
#include "pc/files.h"
#include "support/tempdir.h"

namespace {

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

// Runs f and turns a thrown DosError into its number, with 0 meaning nothing was thrown. Other
// exception types pass through and fail the test.
int16_t errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const pc::DosError& e) {
    return e.number();
  }
  return 0;
}

// Sorted because directory iteration has no defined order. Dot files are listed too, so a leftover
// temporary file shows up even under a hidden name.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class FilesReplace : public ::testing::Test {
 protected:
  TempDir dir;
  pc::FakeEnv env;
  // Must stay below dir and env: members are initialised in declaration order and this one is
  // built from both.
  pc::LinuxFiles files{env, dir.path()};
};

TEST_F(FilesReplace, ReplacesContentKeepsModeLeavesNoTemporaryFile) {
  writeFile(dir / "door.sys", "old content that is longer\r\n");
  ::chmod((dir / "door.sys").c_str(), 0640);
  // The upper-case name has to find the lower-case file. Each element becomes one line ended by CR
  // LF, so the empty second element yields a bare "\r\n".
  files.replaceText("DOOR.SYS", {"COM1:", "", "19200"});
  EXPECT_EQ(readFile(dir / "door.sys"), "COM1:\r\n\r\n19200\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "door.sys").c_str(), &st), 0);
  // The mask drops the file type bits and keeps only the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The explicit length 3 is needed because the embedded NUL would otherwise end the string after
  // one byte.
  files.replaceBytes("door.sys", std::string("\x01\0\x02", 3));
  EXPECT_EQ(readFile(dir / "door.sys"), std::string("\x01\0\x02", 3));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"door.sys"});
}

TEST_F(FilesReplace, ALinkedDropFileIsReplacedWhereTheLinkPoints) {
  std::filesystem::create_directories(dir / "board");
  writeFile(dir / "board/door.sys", "old\r\n");
  std::filesystem::create_symlink(dir / "board/door.sys", dir / "door.sys");
  // A rename onto the link's own path would swap the link for a plain file and leave
  // board/door.sys old, so the link has to be resolved first.
  files.replaceText("DOOR.SYS", {"new"});
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "door.sys")) << "the link stays";
  EXPECT_EQ(readFile(dir / "board/door.sys"), "new\r\n");
  EXPECT_EQ(namesIn(dir / "board"), std::vector<std::string>{"door.sys"});
}

TEST_F(FilesReplace, AWritableFileInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
  // The board's node directory is closed to the door, its drop file is not:
  // the write-back cannot be atomic there, but it must not be lost.
  std::filesystem::create_directories(dir / "node");
  writeFile(dir / "node/door.sys", "old content\r\n");
  ::chmod(dir.path().c_str(), 0755);
  ::chmod((dir / "node").c_str(), 0555);
  // Dropping root cannot be undone, so it happens in a child. The child reports by exit code: 0
  // for success, 1 for a DosError, 3 when it could not change user. It leaves with _exit, which
  // skips the parent's cleanup of the shared directory.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0) {
      // Root may create files anywhere: act as an ordinary user.
      if (::chown((dir / "node/door.sys").c_str(), 65534, 65534) != 0) _exit(3);
      // The group goes first, since after setuid the process may no longer change it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    }
    try {
      files.replaceText("NODE/DOOR.SYS", {"new"});
    } catch (const pc::DosError&) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod((dir / "node").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot act as an ordinary user here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readFile(dir / "node/door.sys"), "new\r\n");
  EXPECT_EQ(namesIn(dir / "node"), std::vector<std::string>{"door.sys"});
}

TEST_F(FilesReplace, AFailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
  std::filesystem::create_directories(dir / "sub");
  EXPECT_EQ(errorOf([&] { files.replaceText("NODIR/DOOR.SYS", {"x"}); }), pc::err::PathNotFound);
  // Here the target name matches a directory, which cannot be replaced by a file.
  EXPECT_EQ(errorOf([&] { files.replaceText("SUB", {"x"}); }), pc::err::PathFileAccessError);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"sub"});
  if (::geteuid() != 0) {
    writeFile(dir / "sub/door.sys", "old");
    ::chmod((dir / "sub").c_str(), 0555);
    EXPECT_EQ(errorOf([&] { files.replaceText("SUB/DOOR.SYS", {"x"}); }),
              pc::err::PermissionDenied);
    ::chmod((dir / "sub").c_str(), 0755);
    EXPECT_EQ(readFile(dir / "sub/door.sys"), "old");
    EXPECT_EQ(namesIn(dir / "sub"), std::vector<std::string>{"door.sys"});
  }
}

TEST_F(FilesReplace, AKilledWriterLeavesTheOldOrTheNewFileWhole) {
  // Two contents of a size that takes more than one write; the writer is
  // killed at an arbitrary moment and the file must be one of them.
  const std::string a(256 * 1024, 'a');
  const std::string b(256 * 1024, 'b');
  writeFile(dir / "door.sys", a);
  // The delay before the kill grows from 1 ms in round 0 to 29.5 ms in round 19 (1000 + 19 * 1500
  // microseconds), so it lands at different points of the write.
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      pc::FakeEnv childEnv;
      pc::LinuxFiles childFiles(childEnv, dir.path());
      // Loops until killed. It starts with b, so the first replacement already changes the initial
      // a.
      for (int i = 0;; ++i) childFiles.replaceBytes("DOOR.SYS", (i % 2) ? a : b);
    }
    ::usleep(static_cast<useconds_t>(1000 + round * 1500));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = readFile(dir / "door.sys");
    // A kill before the first replacement finishes leaves the previous round's content, which is
    // also a or b.
    ASSERT_TRUE(now == a || now == b)
        << "torn file of " << now.size() << " bytes in round " << round;
  }
}

TEST_F(FilesReplace, CreateExclusiveHasExactlyOneWinner) {
  // Holds the threads back until all are started, so that their calls overlap.
  std::atomic<bool> go{false};
  std::atomic<int> winners{0};
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      try {
        if (files.createExclusive("NODEIN.NOW", "node " + std::to_string(i))) ++winners;
      } catch (const pc::DosError&) {
        // Counted here because an exception leaving a thread function would terminate the whole
        // program. Losing the race must give false, not an error.
        ++errors;
      }
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(readFile(dir / "NODEIN.NOW").rfind("node ", 0), 0u);
}

TEST_F(FilesReplace, CreateExclusiveNeverTouchesAnExistingFile) {
  writeFile(dir / "nodein.now", "first");
  EXPECT_FALSE(files.createExclusive("NODEIN.NOW", "second"));  // found without regard to case
  EXPECT_EQ(readFile(dir / "nodein.now"), "first");
  EXPECT_TRUE(files.createExclusive("TIME", "12 \r\n"));
  EXPECT_EQ(readFile(dir / "TIME"), "12 \r\n");
  // A missing directory is an error, unlike an existing file, which only gives false.
  EXPECT_EQ(errorOf([&] { files.createExclusive("NODIR/NODEIN.NOW", ""); }), pc::err::PathNotFound);
}

}  // namespace
