// The in-use marker and the visit's lock: made, found held, taken over when
// no visit holds it, kept out by a marker made by hand, handed across a
// hand-over and back whatever the module does with its descriptors. Other
// doors run in child processes, as other nodes do.
#include "pc/marker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  std::sort(out.begin(), out.end());
  return out;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A door on another node: a child process that takes the marker, says how,
// and keeps its visit until end() (then its process is gone).
class OtherDoor {
 public:
  explicit OtherDoor(const std::string& path, const pc::FakeEnv& env = {}) {
    int told[2], go[2];
    EXPECT_EQ(::pipe(told), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(told[0]);
      ::close(go[1]);
      char how = 'E';
      std::unique_ptr<pc::VisitMarker> m;
      try {
        auto got = pc::VisitMarker::take(path, kContent, pc::Settings::read(env));
        how = static_cast<char>('0' + static_cast<int>(got.first));
        m = std::move(got.second);
      } catch (const pc::DosError&) {
      }
      (void)!::write(told[1], &how, 1);
      char b;
      (void)!::read(go[0], &b, 1);
      ::_exit(0);
    }
    ::close(told[1]);
    ::close(go[0]);
    go_ = go[1];
    char how = 'E';
    EXPECT_EQ(::read(told[0], &how, 1), 1);
    ::close(told[0]);
    how_ = how == 'E' ? std::nullopt : std::optional<Taken>(static_cast<Taken>(how - '0'));
  }
  ~OtherDoor() { end(); }
  std::optional<Taken> how() const { return how_; }
  void end() {
    if (pid_ <= 0) return;
    ::close(go_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  std::optional<Taken> how_;
};

TEST(VisitMarker, MadeRecordedAndHeldAgainstEveryOtherDoorThenTakenOverOnceItsVisitIsGone) {
  kvtest::TempDir dir;
  const std::string path = dir / "NODEIN.NOW";
  OtherDoor first(path);
  EXPECT_EQ(first.how(), Taken::Created);
  EXPECT_EQ(read(path), kContent);
  EXPECT_TRUE(pc::markerHeld(path));
  // No temporary left; the lock beside the marker.
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"KVLOCK", "NODEIN.NOW"}));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(dir / "KVLOCK"), 0600u);

  pc::FakeEnv env;
  auto [again, none] = pc::VisitMarker::take(path, "second\r\n", pc::Settings::read(env));
  EXPECT_EQ(again, Taken::Held);
  EXPECT_FALSE(none);
  EXPECT_EQ(read(path), kContent);

  // The visit ends (its process goes): the marker stays, no longer held.
  first.end();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(pc::markerHeld(path));
  auto [next, theirs] = pc::VisitMarker::take(path, "next\r\n", pc::Settings::read(env));
  EXPECT_EQ(next, Taken::TakenOver);
  EXPECT_EQ(read(path), "next\r\n");
  EXPECT_TRUE(pc::markerHeld(path));
}

// No marker, and the lock names a visit that is gone: its module deleted
// the marker and the visit ended before the door made a new one; its work
// files are its own. Once the cleaner has cleaned, a door finds a new start.
TEST(VisitMarker, NoMarkerAfterADeadVisitIsItsHandOverUntilTheCleanerRan) {
  kvtest::TempDir dir;
  const std::string path = dir / "NODEIN.NOW";
  {
    OtherDoor first(path);
    ASSERT_EQ(first.how(), Taken::Created);
  }
  ::unlink(path.c_str());
  {
    OtherDoor second(path);
    EXPECT_EQ(second.how(), Taken::AfterHandOver);
  }
  ::unlink(path.c_str());
  auto guard = pc::CleanerGuard::take(dir / "KVLOCK");
  ASSERT_TRUE(guard);
  guard->cleaned();
  guard.reset();
  pc::FakeEnv env;
  auto [how, mine] = pc::VisitMarker::take(path, kContent, pc::Settings::read(env));
  EXPECT_EQ(how, Taken::Created);
}

// Nodes that run as different users of one group share a door directory
// with the set-group bit: the marker and the lock are the group's too.
TEST(VisitMarker, ASetGroupDirectoryGivesTheGroupTheMarkerAndTheLock) {
  kvtest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 02770), 0);
  pc::FakeEnv env;
  auto [how, mine] = pc::VisitMarker::take(dir / "NODEIN.NOW", kContent, pc::Settings::read(env));
  EXPECT_EQ(how, Taken::Created);
  EXPECT_EQ(modeOf(dir / "NODEIN.NOW"), 0660u);
  EXPECT_EQ(modeOf(dir / "KVLOCK"), 0660u);
}

// A lock file made with wider bits (by hand, or before) is narrowed: any
// user who can open it can hold a read lock on it.
TEST(VisitMarker, AWideLockFileIsNarrowed) {
  kvtest::TempDir dir;
  std::ofstream(dir / "KVLOCK") << "";
  ASSERT_EQ(::chmod((dir / "KVLOCK").c_str(), 0666), 0);
  pc::FakeEnv env;
  auto [how, mine] = pc::VisitMarker::take(dir / "NODEIN.NOW", kContent, pc::Settings::read(env));
  EXPECT_EQ(how, Taken::Created);
  EXPECT_EQ(modeOf(dir / "KVLOCK"), 0600u);
}

// A marker no visit made keeps callers out: made by hand with no visit
// before, made again by hand after one (a new file, or the dead visit's
// written over).
TEST(VisitMarker, AMarkerMadeByHandClosesTheDoor) {
  struct Case {
    const char* what;
    bool visitBefore;
    bool rewrite;  // write over the dead visit's marker instead of a new file
  };
  for (const Case& c :
       {Case{"no visit before", false, false}, Case{"a new file after a visit", true, false},
        Case{"the visit's marker written over", true, true}}) {
    SCOPED_TRACE(c.what);
    kvtest::TempDir dir;
    const std::string path = dir / "nodein.now";
    if (c.visitBefore) {
      OtherDoor first(path);
      ASSERT_EQ(first.how(), Taken::Created);
    }
    if (!c.rewrite) ::unlink(path.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a later modification time
    std::ofstream(path, std::ios::trunc) << "Closed for the night\r\n";
    pc::FakeEnv env;
    auto [how, mine] = pc::VisitMarker::take(path, kContent, pc::Settings::read(env));
    EXPECT_EQ(how, Taken::Closed);
    EXPECT_FALSE(mine);
    EXPECT_EQ(read(path), "Closed for the night\r\n");
    EXPECT_TRUE(kvtest::lockFree(dir / "KVLOCK")) << "a closed door holds nothing";
  }
}

// The recorded process is told apart from another with the same pid by its
// start time: pid 1 always runs, but a record with another start time is
// of a process that is gone.
TEST(VisitMarker, AReusedPidIsNoLiveVisit) {
  const std::string stat = read("/proc/1/stat");
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) GTEST_SKIP() << "no /proc/1/stat to read";
  std::istringstream fields(stat.substr(paren + 1));
  std::string f, start;
  for (int i = 0; i < 20 && fields >> f; ++i) start = f;
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  std::string boot = read("/proc/sys/kernel/random/boot_id");
  while (!boot.empty() && std::isspace(static_cast<unsigned char>(boot.back()))) boot.pop_back();
  for (bool sameStart : {true, false}) {
    SCOPED_TRACE(sameStart ? "pid 1 as it runs" : "pid 1 with another start time");
    kvtest::TempDir dir;
    std::ofstream(dir / "NODEIN.NOW") << kContent;
    struct stat st {};
    ASSERT_EQ(::stat((dir / "NODEIN.NOW").c_str(), &st), 0);
    const std::string marker = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                               std::to_string(st.st_mtim.tv_sec) + "." +
                               std::to_string(st.st_mtim.tv_nsec);
    std::ofstream(dir / "KVLOCK") << "Kelvarn visit: pid 1 start "
                                  << (sameStart ? start : start + "7") << " uid 0 host " << host
                                  << " boot " << boot << " marker " << marker
                                  << " replaced 0:0:0.0\n";
    pc::FakeEnv env;
    EXPECT_EQ(pc::VisitMarker::take(dir / "NODEIN.NOW", kContent, pc::Settings::read(env)).first,
              sameStart ? Taken::Held : Taken::TakenOver);
  }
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
        auto [how, m] = pc::VisitMarker::take(path, kContent, pc::Settings::read(env));
        (how == Taken::Held ? held : in)++;
        kept[i] = std::move(m);
      });
    }
    for (auto& t : doors) t.join();
    EXPECT_EQ(in.load(), 1);
    EXPECT_EQ(held.load(), 7);
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"KVLOCK", "NODEIN.NOW"}));
  }
}

// A hand-over: the lock's descriptor stays open across exec (simulated here
// by a second descriptor of the same open file, which is what exec keeps),
// so the lock lives while the module runs and another node is kept out even
// when the module deleted the marker; the door comes back to its own.
TEST(VisitMarker, TheLockGoesIntoTheModuleAndComesBack) {
  for (bool moduleDeletesTheMarker : {true, false}) {
    SCOPED_TRACE(moduleDeletesTheMarker ? "the module deletes the marker" : "the module leaves it");
    kvtest::TempDir dir;
    const std::string path = dir / "NODEIN.NOW";
    pc::FakeEnv env;
    auto [how, door] = pc::VisitMarker::take(path, kContent, pc::Settings::read(env));
    ASSERT_EQ(how, Taken::Created);
    auto [name, value] = door->passOn();
    EXPECT_EQ(name, "KVARN_LOCK_FD");
    const int passed = std::stoi(value.substr(0, value.find(':')));
    EXPECT_EQ(::fcntl(passed, F_GETFD) & FD_CLOEXEC, 0) << "would be closed by the exec";
    const int inModule = ::fcntl(passed, F_DUPFD, 100);
    door.reset();  // the door's run is over; the module has the descriptor
    EXPECT_FALSE(kvtest::lockFree(dir / "KVLOCK")) << "the lock must live while the module runs";

    if (moduleDeletesTheMarker) ::unlink(path.c_str());
    OtherDoor other(path);
    EXPECT_EQ(other.how(), Taken::Held);
    other.end();  // it shared the module's descriptor, as a child does
    EXPECT_EQ(std::filesystem::exists(path), !moduleDeletesTheMarker);

    env.vars["KVARN_LOCK_FD"] = std::to_string(inModule) + value.substr(value.find(':'));
    auto [back, again] = pc::VisitMarker::take(path, kContent, pc::Settings::read(env));
    EXPECT_EQ(back, Taken::OwnBack);
    ASSERT_TRUE(again);
    EXPECT_EQ(read(path), kContent);
    EXPECT_EQ(::fcntl(inModule, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "kept, closed on exec";
    EXPECT_FALSE(kvtest::lockFree(dir / "KVLOCK"));
    again.reset();
    EXPECT_TRUE(kvtest::lockFree(dir / "KVLOCK"));
  }
}

// A module that closes every descriptor it inherited gives the lock up, but
// its process is the visit's: other doors are still kept out, and the door
// it starts again (the same process) takes the lock as its own.
TEST(VisitMarker, AModuleThatClosesItsDescriptorsLeavesTheVisitItsOwn) {
  kvtest::TempDir dir;
  const std::string path = dir / "NODEIN.NOW";
  pc::FakeEnv env;
  auto [how, door] = pc::VisitMarker::take(path, kContent, pc::Settings::read(env));
  ASSERT_EQ(how, Taken::Created);
  auto [name, value] = door->passOn();
  door.reset();  // the module closed it
  ::unlink(path.c_str());
  ASSERT_TRUE(kvtest::lockFree(dir / "KVLOCK"));
  EXPECT_TRUE(pc::visitRunning(dir / "KVLOCK"));

  env.vars[name] = value;
  // Another process with the same setting in its environment is not this visit.
  OtherDoor other(path, env);
  EXPECT_EQ(other.how(), Taken::Held);
  EXPECT_FALSE(std::filesystem::exists(path));

  auto [back, again] = pc::VisitMarker::take(path, kContent, pc::Settings::read(env));
  EXPECT_EQ(back, Taken::OwnBack);
  EXPECT_TRUE(again);
  EXPECT_FALSE(kvtest::lockFree(dir / "KVLOCK"));
}

// A restarted door takes its lock back before it says a word (reclaim); a
// fresh start gets nothing from reclaim and leaves the decision to take().
TEST(VisitMarker, ReclaimGivesOnlyThisVisitsOwnLock) {
  kvtest::TempDir dir;
  const std::string path = dir / "NODEIN.NOW";
  pc::FakeEnv env;
  EXPECT_FALSE(pc::VisitMarker::reclaim(path, pc::Settings::read(env)));
  auto [how, door] = pc::VisitMarker::take(path, kContent, pc::Settings::read(env));
  auto [name, value] = door->passOn();
  door.reset();
  ::unlink(path.c_str());
  EXPECT_FALSE(pc::VisitMarker::reclaim(path, pc::Settings::read(env)))
      << "no setting: a fresh start";
  env.vars[name] = value;
  auto mine = pc::VisitMarker::reclaim(path, pc::Settings::read(env));
  ASSERT_TRUE(mine);
  EXPECT_FALSE(kvtest::lockFree(dir / "KVLOCK"));
  EXPECT_FALSE(std::filesystem::exists(path)) << "the marker is made at its step";
  auto [back, again] =
      pc::VisitMarker::take(path, kContent, pc::Settings::read(env), std::move(mine));
  EXPECT_EQ(back, Taken::OwnBack);
  EXPECT_EQ(read(path), kContent);
}

// A setting that names something else (after a module that closed the
// descriptor, the number may be the board's socket now) is left alone.
TEST(VisitMarker, ASettingNamingAnotherDescriptorLeavesItAlone) {
  kvtest::TempDir files;
  std::ofstream(files / "OTHER.TXT") << "x";
  const int other = ::open((files / "OTHER.TXT").c_str(), O_RDONLY);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  struct stat st {};
  ::fstat(other, &st);
  const std::string otherFile = ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  for (int fd : {other, p[0], 0, -1}) {
    SCOPED_TRACE(fd);
    kvtest::TempDir dir;
    pc::FakeEnv env;
    // The number with another file's identity, or a wrong one.
    env.vars["KVARN_LOCK_FD"] = std::to_string(fd) + (fd == other ? ":1:2" : otherFile);
    auto [how, m] = pc::VisitMarker::take(dir / "NODEIN.NOW", kContent, pc::Settings::read(env));
    EXPECT_EQ(how, Taken::Created);
    if (fd >= 0) {
      EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "closed a descriptor that was not ours";
    }
  }
  ::close(other);
  ::close(p[0]);
  ::close(p[1]);
}

// The door writes no marker through a symbolic link and locks no other
// kind of file: those are errors the main flow reports, naming what they
// are; a FIFO is never opened (that would wait for a writer).
TEST(VisitMarker, ALinkADirectoryOrAFifoIsAnErrorThatSaysWhatItIs) {
  struct Case {
    const char* name;  // NODEIN.NOW or KVLOCK
    const char* kind;
    const char* said;
  };
  for (const Case& c :
       {Case{"NODEIN.NOW", "link", "is a symbolic link"},
        Case{"NODEIN.NOW", "dir", "is a directory"}, Case{"NODEIN.NOW", "fifo", "is a FIFO"},
        Case{"KVLOCK", "link", "is a symbolic link"}, Case{"KVLOCK", "fifo", "is a FIFO"}}) {
    SCOPED_TRACE(std::string(c.name) + " " + c.kind);
    kvtest::TempDir dir;
    std::ofstream(dir / "target") << "x";
    const std::string at = dir / c.name;
    if (std::string(c.kind) == "link") ::symlink((dir / "target").c_str(), at.c_str());
    if (std::string(c.kind) == "dir") ::mkdir(at.c_str(), 0755);
    if (std::string(c.kind) == "fifo") ::mkfifo(at.c_str(), 0600);
    pc::FakeEnv env;
    try {
      pc::VisitMarker::take(dir / "NODEIN.NOW", kContent, pc::Settings::read(env));
      ADD_FAILURE() << "taken";
    } catch (const pc::DosError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string(c.name) + " " + c.said), std::string::npos)
          << e.what();
    }
    EXPECT_EQ(read(dir / "target"), "x");
  }
}

}  // namespace
