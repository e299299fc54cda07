// Writes never go through another user's symbolic link (the rule Linux
// applies in sticky directories), and appends go to plain files only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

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

constexpr uid_t kOtherUser = 65534;  // nobody

// The write operations the door uses on work files, logs and drop files.
struct Write {
  const char* what;
  std::function<void(pc::Files&, const std::string&)> run;
};

const Write kWrites[] = {
    {"replaceText", [](pc::Files& f, const std::string& n) { f.replaceText(n, {"7"}); }},
    {"appendLine", [](pc::Files& f, const std::string& n) { f.appendLine(n, "line"); }},
    {"writeRecord", [](pc::Files& f, const std::string& n) { f.writeRecord(n, 4, 1, "abcd"); }},
};

class FilesLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "door");
    std::filesystem::create_directories(dir / "elsewhere");
  }
  // door/NAME -> elsewhere/target, owned by `owner`.
  void link(const std::string& name, uid_t owner) {
    writeFile(dir / "elsewhere/target", "precious\r\n");
    std::filesystem::create_symlink(dir / "elsewhere/target", dir / ("door/" + name));
    ASSERT_EQ(::lchown((dir / ("door/" + name)).c_str(), owner, static_cast<gid_t>(-1)), 0);
  }
  TempDir dir;
  pc::Settings settings;
  pc::LinuxFiles files{settings, dir / "door"};
};

TEST_F(FilesLinks, AnotherUsersLinkIsNeverWrittenThrough) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: only root can make a link that belongs to another user";
  for (const auto& w : kWrites) {
    SCOPED_TRACE(w.what);
    std::filesystem::remove_all(dir / "door/TIME");
    ASSERT_NO_FATAL_FAILURE(link("TIME", kOtherUser));
    EXPECT_EQ(errorOf([&] { w.run(files, "TIME"); }), pc::err::PermissionDenied);
    EXPECT_EQ(readFile(dir / "elsewhere/target"), "precious\r\n");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "door/TIME"));
    std::filesystem::remove(dir / "door/TIME");
  }
}

TEST_F(FilesLinks, TheDoorsOwnLinksAndTheDirectoryOwnersAreFollowed) {
  struct Owner {
    const char* who;
    uid_t uid;
    uid_t dirOwner;
  };
  std::vector<Owner> owners = {{"the door's user", ::geteuid(), ::geteuid()}};
  if (::geteuid() == 0) owners.push_back({"the directory's owner", kOtherUser, kOtherUser});
  for (const auto& o : owners) {
    for (const auto& w : kWrites) {
      SCOPED_TRACE(std::string(o.who) + ", " + w.what);
      ASSERT_EQ(::chown((dir / "door").c_str(), o.dirOwner, static_cast<gid_t>(-1)), 0);
      ASSERT_NO_FATAL_FAILURE(link("LINK", o.uid));
      EXPECT_EQ(errorOf([&] { w.run(files, "LINK"); }), 0);
      EXPECT_NE(readFile(dir / "elsewhere/target"), "precious\r\n");
      std::filesystem::remove(dir / "door/LINK");
    }
  }
}

// A FIFO in place of a log: the append fails at once (no reader to wait
// for, or a reader that would take the log), and the FIFO stays.
TEST_F(FilesLinks, AFifoIsNeverAppendedTo) {
  const std::string fifo = dir / "door/KVDOOR.LOG";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(errorOf([&] { files.appendLine("KVDOOR.LOG", "x"); }), pc::err::PathFileAccessError);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(errorOf([&] { files.appendLine("KVDOOR.LOG", "x"); }), pc::err::PathFileAccessError);
  char buf[8];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the append wrote into the FIFO";
  ::close(reader);
}

}  // namespace
