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
#include "support/doserror.h"
#include "support/fakes.h"
#include "support/tempdir.h"

namespace {

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

using kvtest::errorOf;

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class FilesReplace : public ::testing::Test {
 protected:
  TempDir dir;
  pc::Settings settings;
  pc::LinuxFiles files{settings, dir.path()};
};

TEST_F(FilesReplace, ReplacesContentKeepsModeLeavesNoTemporaryFile) {
  writeFile(dir / "door.sys", "old content that is longer\r\n");
  ::chmod((dir / "door.sys").c_str(), 0640);
  files.replaceText("DOOR.SYS", {"COM1:", "", "19200"});
  EXPECT_EQ(readFile(dir / "door.sys"), "COM1:\r\n\r\n19200\r\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "door.sys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  files.replaceBytes("door.sys", std::string("\x01\0\x02", 3));
  EXPECT_EQ(readFile(dir / "door.sys"), std::string("\x01\0\x02", 3));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"door.sys"});
}

TEST_F(FilesReplace, ALinkedDropFileIsReplacedWhereTheLinkPoints) {
  std::filesystem::create_directories(dir / "board");
  writeFile(dir / "board/door.sys", "old\r\n");
  std::filesystem::create_symlink(dir / "board/door.sys", dir / "door.sys");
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
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0) {
      // Root may create files anywhere: act as an ordinary user.
      if (::chown((dir / "node/door.sys").c_str(), 65534, 65534) != 0) _exit(3);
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
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      pc::Settings childSettings;
      pc::LinuxFiles childFiles(childSettings, dir.path());
      for (int i = 0;; ++i) childFiles.replaceBytes("DOOR.SYS", (i % 2) ? a : b);
    }
    ::usleep(static_cast<useconds_t>(1000 + round * 1500));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = readFile(dir / "door.sys");
    ASSERT_TRUE(now == a || now == b)
        << "torn file of " << now.size() << " bytes in round " << round;
  }
}

// The temporary file holds every line, the password among them, before it
// replaces the board's file: it has the board file's mode from the start,
// whatever the umask, so no one the board's file shuts out can read it.
TEST_F(FilesReplace, TheTemporaryFileHasTheBoardFilesModeWhileItIsWritten) {
  struct Case {
    mode_t umask;
    int boardMode;  // -1: no old file
    mode_t expected;
  };
  for (auto c : std::initializer_list<Case>{{0, 0600, 0600},
                                            {0, 0640, 0640},
                                            {022, 0600, 0600},
                                            {077, 0664, 0664},  // the umask narrowed the creation
                                            {0, 0400, 0400},
                                            {022, -1, 0644}}) {
    SCOPED_TRACE(std::to_string(c.umask) + " " + std::to_string(c.boardMode));
    TempDir d;
    pc::FaultFiles faulty(settings, d.path());
    if (c.boardMode >= 0) {
      writeFile(d / "door.sys", "old\r\n");
      ASSERT_EQ(::chmod((d / "door.sys").c_str(), static_cast<mode_t>(c.boardMode)), 0);
    }
    int seen = -1;
    std::string content;
    faulty.onTemporaryFilled = [&](const std::string& tmp) {
      struct stat st {};
      ASSERT_EQ(::stat(tmp.c_str(), &st), 0);
      seen = static_cast<int>(st.st_mode & 07777);
      content = readFile(tmp);
    };
    const mode_t before = ::umask(c.umask);
    faulty.replaceText("door.sys", {"COM1:", "SECRET"});
    ::umask(before);
    EXPECT_EQ(content, "COM1:\r\nSECRET\r\n") << "looked at the filled file";
    EXPECT_EQ(seen, static_cast<int>(c.expected));
    struct stat st {};
    ASSERT_EQ(::stat((d / "door.sys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
}

// A replace killed half way leaves ".NAME.kv<pid>.<n>" beside the board's
// file; the next replace of NAME removes those whose process is gone, and
// nothing else.
TEST_F(FilesReplace, TemporaryFilesOfProcessesThatAreGoneAreRemovedAtTheNextReplace) {
  // A pid that no longer exists: a child that has ended and been reaped.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getppid());
  writeFile(dir / "door.sys", "old\r\n");
  writeFile(dir / "outside", "not ours to touch");
  struct Entry {
    std::string name;
    bool removed;
  };
  const std::vector<Entry> entries{
      {".door.sys.kv" + dead + ".0", true},
      {".door.sys.kv" + dead + ".17", true},
      {".door.sys.kv" + alive + ".0", false},     // its process lives
      {".DOOR.SYS.kv" + dead + ".0", false},      // another name
      {".door.sys.kv" + dead + ".0.bak", false},  // not exactly the form
      {".door.sys.kv0" + dead + ".0", false},
      {".door.sys.kv" + dead + ".", false},
      {".door.sys.kv" + dead, false},
      {".door.sys.kv+" + dead + ".1", false},
      {"door.sys.kv" + dead + ".0", false},
      {".door.sys.kv1.0", false},  // init: never a stale writer
  };
  for (const auto& e : entries) writeFile(dir / e.name, "stale");
  // A link of the right form is not a plain file: neither it nor its
  // target is touched; a directory of the right form stays too.
  const std::string link = ".door.sys.kv" + dead + ".5";
  std::filesystem::create_symlink(dir / "outside", dir / link);
  const std::string sub = ".door.sys.kv" + dead + ".6";
  std::filesystem::create_directory(dir / sub);

  files.replaceText("door.sys", {"new"});
  EXPECT_EQ(readFile(dir / "door.sys"), "new\r\n");
  for (const auto& e : entries)
    EXPECT_EQ(std::filesystem::exists(dir / e.name), !e.removed) << e.name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / link));
  EXPECT_EQ(readFile(dir / "outside"), "not ours to touch");
  EXPECT_TRUE(std::filesystem::is_directory(dir / sub));
}

// Another user's file of the right form stays, even with its process gone.
TEST_F(FilesReplace, AStaleTemporaryFileOfAnotherUserStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file needs root";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string theirs = ".door.sys.kv" + std::to_string(child) + ".0";
  writeFile(dir / "door.sys", "old\r\n");
  writeFile(dir / theirs, "stale");
  ASSERT_EQ(::chown((dir / theirs).c_str(), 65534, 65534), 0);
  files.replaceText("door.sys", {"new"});
  EXPECT_TRUE(std::filesystem::exists(dir / theirs));
}

// A replace killed with kill -9 while its temporary file exists: the file
// stays until the next replace, which removes it.
TEST_F(FilesReplace, ATemporaryFileOfAKilledReplaceGoesAtTheNextOne) {
  writeFile(dir / "door.sys", "old\r\n");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pc::Settings childSettings;
    pc::FaultFiles childFiles(childSettings, dir.path());
    childFiles.onTemporaryFilled = [&](const std::string&) {
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    };
    childFiles.replaceText("door.sys", {"half"});
    _exit(1);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  const auto left = namesIn(dir.path());
  ASSERT_EQ(left.size(), 2u) << "the killed replace's temporary file";
  EXPECT_EQ(readFile(dir / "door.sys"), "old\r\n");
  files.replaceText("door.sys", {"new"});
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"door.sys"});
  EXPECT_EQ(readFile(dir / "door.sys"), "new\r\n");
}

TEST_F(FilesReplace, CreateExclusiveHasExactlyOneWinner) {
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
  EXPECT_EQ(errorOf([&] { files.createExclusive("NODIR/NODEIN.NOW", ""); }), pc::err::PathNotFound);
}

}  // namespace
