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

int16_t errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const pc::DosError& e) {
    return e.number();
  }
  return 0;
}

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
  pc::LinuxFiles files{env, dir.path()};
};

TEST_F(FilesReplace, ReplacesContentKeepsModeLeavesNoTemporaryFile) {
  writeFile(dir / "door.sys", "old content that is longer\r\n");
  ::chmod((dir / "door.sys").c_str(), 0640);
  files.replaceText("DOOR.SYS", {"COM1:", "", "19200"});
  EXPECT_EQ(readFile(dir / "door.sys"), "COM1:\r\n\r\n19200\r\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir / "door.sys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  files.replaceBytes("door.sys", std::string("\x01\0\x02", 3));
  EXPECT_EQ(readFile(dir / "door.sys"), std::string("\x01\0\x02", 3));
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"door.sys"});
}

TEST_F(FilesReplace, AFailedReplaceLeavesTheOldFileAndNoTemporaryFile) {
  std::filesystem::create_directories(dir / "sub");
  EXPECT_EQ(errorOf([&] { files.replaceText("NODIR/DOOR.SYS", {"x"}); }), pc::err::PathNotFound);
  EXPECT_EQ(errorOf([&] { files.replaceText("SUB", {"x"}); }), pc::err::PathFileAccessError);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"sub"});
  if (::geteuid() != 0) {
    writeFile(dir / "sub/door.sys", "old");
    ::chmod((dir / "sub").c_str(), 0555);
    EXPECT_EQ(errorOf([&] { files.replaceText("SUB/DOOR.SYS", {"x"}); }), pc::err::PermissionDenied);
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
      pc::FakeEnv childEnv;
      pc::LinuxFiles childFiles(childEnv, dir.path());
      for (int i = 0;; ++i) childFiles.replaceBytes("DOOR.SYS", (i % 2) ? a : b);
    }
    ::usleep(static_cast<useconds_t>(1000 + round * 1500));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = readFile(dir / "door.sys");
    ASSERT_TRUE(now == a || now == b) << "torn file of " << now.size() << " bytes in round " << round;
  }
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
