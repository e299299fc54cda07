// The in-use marker and its lock: made, found held, taken over when no
// visit holds it, handed across a hand-over and back.
#include "pc/marker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "pc/error.h"
#include "support/fakes.h"
#include "support/tempdir.h"

namespace {

using Taken = pc::VisitMarker::Taken;
constexpr const char* kContent = "Someone is in Kelvarn\r\n";

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  return out;
}

TEST(VisitMarker, MadeLockedAndFilledThenHeldAgainstEveryOtherDoor) {
  kvtest::TempDir dir;
  const std::string path = dir / "NODEIN.NOW";
  pc::FakeEnv env;
  auto [how, mine] = pc::VisitMarker::take(path, kContent, env);
  EXPECT_EQ(how, Taken::Created);
  ASSERT_TRUE(mine);
  EXPECT_EQ(read(path), kContent);
  EXPECT_TRUE(pc::markerHeld(path));
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"NODEIN.NOW"});  // no temporary left

  auto [again, none] = pc::VisitMarker::take(path, "second\r\n", env);
  EXPECT_EQ(again, Taken::Held);
  EXPECT_FALSE(none);
  EXPECT_EQ(read(path), kContent);

  // The visit ends (the process goes): the marker stays, no longer held.
  mine.reset();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(pc::markerHeld(path));
  auto [next, theirs] = pc::VisitMarker::take(path, "next\r\n", env);
  EXPECT_EQ(next, Taken::TakenOver);
  EXPECT_EQ(read(path), "next\r\n");
  EXPECT_TRUE(pc::markerHeld(path));
}

TEST(VisitMarker, OneMarkerLeftByHandIsTakenOver) {
  kvtest::TempDir dir;
  std::ofstream(dir / "nodein.now") << "Someone is in Kelvarn, long ago and much longer\r\n";
  pc::FakeEnv env;
  auto [how, mine] = pc::VisitMarker::take(dir / "nodein.now", kContent, env);
  EXPECT_EQ(how, Taken::TakenOver);
  EXPECT_EQ(read(dir / "nodein.now"), kContent);
}

// Doors starting at the same moment: exactly one gets in.
TEST(VisitMarker, OfManyAtOnceExactlyOneGetsIn) {
  for (int round = 0; round < 20; ++round) {
    kvtest::TempDir dir;
    const std::string path = dir / "NODEIN.NOW";
    pc::FakeEnv env;
    std::atomic<int> in{0}, held{0};
    std::vector<std::unique_ptr<pc::VisitMarker>> kept(8);
    std::vector<std::thread> doors;
    for (int i = 0; i < 8; ++i) {
      doors.emplace_back([&, i] {
        auto [how, m] = pc::VisitMarker::take(path, kContent, env);
        (how == Taken::Held ? held : in)++;
        kept[i] = std::move(m);
      });
    }
    for (auto& t : doors) t.join();
    EXPECT_EQ(in.load(), 1);
    EXPECT_EQ(held.load(), 7);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"NODEIN.NOW"});
  }
}

// A hand-over: the descriptor stays open across exec (simulated here by a
// second descriptor of the same open file, which is what exec keeps).
TEST(VisitMarker, TheLockGoesIntoTheModuleAndComesBack) {
  struct Case {
    const char* what;
    bool moduleDeletesTheMarker;
    Taken expected;
  };
  for (const Case& c : {Case{"the module deletes the marker", true, Taken::Created},
                        Case{"the module leaves it", false, Taken::OwnBack}}) {
    SCOPED_TRACE(c.what);
    kvtest::TempDir dir;
    const std::string path = dir / "NODEIN.NOW";
    pc::FakeEnv env;
    auto [how, door] = pc::VisitMarker::take(path, kContent, env);
    ASSERT_EQ(how, Taken::Created);
    auto [name, value] = door->passOn();
    EXPECT_EQ(name, "KVARN_MARKER_FD");
    const int passed = std::stoi(value.substr(0, value.find(':')));
    EXPECT_EQ(::fcntl(passed, F_GETFD) & FD_CLOEXEC, 0) << "would be closed by the exec";
    const int inModule = ::fcntl(passed, F_DUPFD, 100);
    door.reset();  // the door's run is over; the module has the descriptor
    EXPECT_TRUE(pc::markerHeld(path)) << "the lock must live while the module runs";
    EXPECT_EQ(pc::VisitMarker::take(path, kContent, env).first, Taken::Held);

    if (c.moduleDeletesTheMarker) ::unlink(path.c_str());
    env.vars["KVARN_MARKER_FD"] = std::to_string(inModule) + value.substr(value.find(':'));
    auto [back, again] = pc::VisitMarker::take(path, kContent, env);
    EXPECT_EQ(back, c.expected);
    ASSERT_TRUE(again);
    EXPECT_TRUE(pc::markerHeld(path));
    if (c.moduleDeletesTheMarker) {
      EXPECT_EQ(::fcntl(inModule, F_GETFD), -1) << "the old marker's descriptor is let go";
    } else {
      EXPECT_EQ(::fcntl(inModule, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    again.reset();
    EXPECT_FALSE(pc::markerHeld(path));
  }
}

// A setting that names something else (after a module that closed the
// descriptor, the number may be the board's socket now) is left alone.
TEST(VisitMarker, ASettingNamingAnotherDescriptorLeavesItAlone) {
  kvtest::TempDir dir;
  std::ofstream(dir / "OTHER.TXT") << "x";
  const int other = ::open((dir / "OTHER.TXT").c_str(), O_RDONLY);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  struct stat st {};
  ::fstat(other, &st);
  const std::string otherFile = ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  for (int fd : {other, p[0], 0, -1}) {
    SCOPED_TRACE(fd);
    pc::FakeEnv env;
    // The number with another file's identity, or a wrong one.
    env.vars["KVARN_MARKER_FD"] = std::to_string(fd) + (fd == other ? ":1:2" : otherFile);
    auto [how, m] = pc::VisitMarker::take(dir / "NODEIN.NOW", kContent, env);
    EXPECT_EQ(how, Taken::Created);
    if (fd >= 0) {
      EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "closed a descriptor that was not ours";
    }
    m.reset();
    ::unlink((dir / "NODEIN.NOW").c_str());
  }
  ::close(other);
  ::close(p[0]);
  ::close(p[1]);
}

// The door writes no marker through a symbolic link and locks no other
// kind of file: those are errors the main flow reports.
TEST(VisitMarker, ALinkOrADirectoryIsAnError) {
  kvtest::TempDir dir;
  std::ofstream(dir / "target") << "x";
  ::symlink((dir / "target").c_str(), (dir / "NODEIN.NOW").c_str());
  ::mkdir((dir / "sub").c_str(), 0755);
  ::mkdir((dir / "sub/NODEIN.NOW").c_str(), 0755);
  pc::FakeEnv env;
  for (const std::string& path : {dir / "NODEIN.NOW", dir / "sub/NODEIN.NOW"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(pc::VisitMarker::take(path, kContent, env), pc::DosError);
  }
  EXPECT_EQ(read(dir / "target"), "x");
}

}  // namespace
