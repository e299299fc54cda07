// kill -9 while the door writes the drop file back: the board must find the
// old DOOR.SYS or the complete new one, never a mix or a stump. The visit is
// local (the sysop types on a console pseudo-terminal), so a run from start
// to "Q" takes a fraction of a second and many runs fit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorProcess;
using kvtest::DoorSys;
using Clock = std::chrono::steady_clock;

// Files a visit makes or finds in the door directory; anything else there
// after a run is a leftover.
const std::set<std::string> kKnownFiles = {"KVARN.CFG",  "DOOR.SYS", "TIME",
                                           "NODEIN.NOW", "KVLOCK",   "KVDOOR.LOG"};

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

DoorSys localCaller() {
  DoorSys sys = DoorSys::local();
  sys.line(11) = "  SPRINGFIELD  ";  // trimmed in the new version: old and new differ
  sys.line(19) = "60";
  // Line 44, the logon time, keeps its fixed value: every run writes the same.
  return sys;
}

std::vector<std::string> splitCrLf(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0, end;
  while ((end = bytes.find("\r\n", start)) != std::string::npos) {
    out.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// One local visit with TIME present, so the door goes straight to its menu.
struct Visit {
  DoorDir dir;
  std::unique_ptr<CallerScreen> console;
  std::unique_ptr<DoorProcess> door;
  std::string original;

  Visit() {
    dir.writeDoor(localCaller());
    dir.write("TIME", " 0 \r\n");
    original = dir.read("DOOR.SYS");
  }

  // A door run with a console of its own.
  void start() {
    door.reset();
    console = std::make_unique<CallerScreen>();
    console->answerCursorRequests(false);
    door = std::make_unique<DoorProcess>(
        kvtest::kvarnBinary(), std::vector<std::string>{"KVARN.CFG"}, dir.path(),
        std::map<std::string, std::string>{{"KVARN_CONSOLE", console->device()},
                                           {"TERM", "xterm"}});
  }

  bool atMenu() { return console->waitFor("Command >"); }
  void type(std::string_view keys) { console->type(keys); }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> extra;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (!kKnownFiles.count(name)) extra.push_back(name);
    }
    return extra;
  }
};

// What a complete new DOOR.SYS must be: the reference run's bytes, except
// line 19 (the minutes left), which may be a minute less when the clock
// turned between the runs.
struct NewVersion {
  std::vector<std::string> lines;

  std::string mismatch(const std::string& bytes) const {
    std::string defect = kvtest::doorSysDefect(bytes);
    if (!defect.empty()) return defect;
    std::vector<std::string> got = splitCrLf(bytes);
    for (size_t i = 0; i < got.size(); ++i) {
      if (i == 18) {
        const std::string& m = got[i];
        if (m.empty() || m.size() > 2 || !std::all_of(m.begin(), m.end(), ::isdigit) ||
            std::stoi(m) < 57 || std::stoi(m) > 60)
          return "line 19 is \"" + m + "\"";
      } else if (got[i] != lines[i]) {
        return "line " + std::to_string(i + 1) + " is \"" + got[i] + "\", not \"" + lines[i] + "\"";
      }
    }
    return "";
  }
};

// How a run's kill is timed.
struct Strike {
  std::string name;
  // >= 0: microseconds after "q" was typed. -1: at the first event of
  // `event` on a file whose name holds "DOOR.SYS", then `extraUs` later.
  long delayUs = -1;
  uint32_t event = 0;
  long extraUs = 0;
};

struct Outcome {
  bool killed = false;  // false: the door had ended before the kill
  bool oldFile = false;
  bool sawEvent = false;
  std::vector<std::string> leftovers;
  std::string problem;  // empty when the run is sound
};

void spinUs(long us) {
  auto end = Clock::now() + std::chrono::microseconds(us);
  while (Clock::now() < end) {
  }
}

// Waits for the first inotify event of kind `mask` on a DOOR.SYS name; false
// when none comes in time.
bool awaitEvent(int fd, uint32_t mask, int timeoutMs) {
  alignas(inotify_event) char buf[4096];
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      if ((ev->mask & mask) && ev->len > 0 && upper(ev->name).find("DOOR.SYS") != std::string::npos)
        return true;
      p += sizeof(inotify_event) + ev->len;
    }
  }
  return false;
}

Outcome runOnce(const Strike& s, const NewVersion& fresh) {
  Outcome o;
  Visit v;
  v.start();
  if (!v.atMenu()) {
    o.problem = "no menu: " + v.door->output();
    return o;
  }
  int ino = -1;
  if (s.delayUs < 0) {
    ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(ino, v.dir.path().c_str(),
                        IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_TO);
  }
  v.type("q");
  if (s.delayUs >= 0) {
    spinUs(s.delayUs);
  } else {
    o.sawEvent = awaitEvent(ino, s.event, 10'000);
    spinUs(s.extraUs);
  }
  v.door->signal(SIGKILL);
  if (ino >= 0) ::close(ino);
  std::optional<int> code = v.door->waitExit();
  if (!code) {
    o.problem = "the door did not end";
    return o;
  }
  o.killed = *code == 128 + SIGKILL;
  if (!o.killed && *code != 0) o.problem = "exit code " + std::to_string(*code);

  std::string now = v.dir.read("DOOR.SYS");
  o.oldFile = now == v.original;
  std::string why = fresh.mismatch(now);
  if (!o.oldFile && !why.empty())
    o.problem += "DOOR.SYS is neither the old file nor a complete new one (" + why + "):\n" + now;
  if (!o.killed && o.oldFile) o.problem += "the door ended without writing DOOR.SYS back";

  o.leftovers = v.leftovers();
  if (o.leftovers.size() > (o.killed ? 1u : 0u))
    o.problem += " " + std::to_string(o.leftovers.size()) + " leftover files";
  for (const auto& name : o.leftovers)
    if (upper(name) == "DOOR.SYS") o.problem += " leftover named like the drop file: " + name;
  if (v.dir.exists("LINTEL.ERR")) o.problem += " LINTEL.ERR: " + v.dir.read("LINTEL.ERR");
  return o;
}

class FaultsKill : public kvtest::RealDoorTest {
 protected:
  void SetUp() override {
    kvtest::RealDoorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The reference: a whole visit to "Q", and how long the door takes from
    // the key to the rename of the new DOOR.SYS into place.
    Visit v;
    v.start();
    ASSERT_TRUE(v.atMenu()) << v.door->output();
    int ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(ino, v.dir.path().c_str(), IN_MOVED_TO);
    auto t0 = Clock::now();
    v.type("q");
    bool renamed = awaitEvent(ino, IN_MOVED_TO, kvtest::kE2eTimeoutMs);
    writtenUs_ = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    ::close(ino);
    ASSERT_TRUE(renamed) << "DOOR.SYS was not replaced";
    auto code = v.door->waitExit();
    ASSERT_TRUE(code);
    ASSERT_EQ(*code, 0) << v.door->output();
    std::string bytes = v.dir.read("DOOR.SYS");
    ASSERT_EQ(kvtest::doorSysDefect(bytes), "") << bytes;
    fresh_.lines = splitCrLf(bytes);
    ASSERT_EQ(fresh_.lines[10], "SPRINGFIELD");
    ASSERT_TRUE(v.leftovers().empty());
  }

  // Runs every strike on a few workers at once and checks every outcome.
  std::vector<Outcome> runAll(const std::vector<Strike>& strikes) {
    std::vector<Outcome> outcomes(strikes.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
      workers.emplace_back([&] {
        for (size_t i; (i = next++) < strikes.size();) outcomes[i] = runOnce(strikes[i], fresh_);
      });
    for (auto& t : workers) t.join();
    int killed = 0, old = 0, leftovers = 0;
    for (size_t i = 0; i < strikes.size(); ++i) {
      const Outcome& o = outcomes[i];
      EXPECT_EQ(o.problem, "") << "run " << i << " (" << strikes[i].name << ")";
      killed += o.killed;
      old += o.oldFile;
      leftovers += !o.leftovers.empty();
    }
    std::cout << strikes.size() << " runs: " << killed << " killed before their end, " << old
              << " kept the old DOOR.SYS, " << leftovers << " left a temporary file\n";
    EXPECT_GT(killed, 0) << "no kill landed before the door ended: nothing was tested";
    return outcomes;
  }

  long writtenUs_ = 0;
  NewVersion fresh_;
};

// Kills at random moments from the key on, over twice the time the
// reference run took to have the new file in place.
TEST_F(FaultsKill, RandomKillsAroundTheEndLeaveTheOldOrTheNewDropFile) {
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, std::max<long>(1000, writtenUs_ * 2));
  std::vector<Strike> strikes;
  for (int i = 0; i < 200; ++i) {
    long d = delay(rng);
    strikes.push_back({"random " + std::to_string(d) + " us", d});
  }
  runAll(strikes);
}

// Kills at each step the file system shows of the write-back: the
// temporary file made, written, its mode set, closed, renamed into place.
TEST_F(FaultsKill, KillsAtEachStepOfTheWriteBackLeaveTheOldOrTheNewDropFile) {
  const std::pair<const char*, uint32_t> steps[] = {{"created", IN_CREATE},
                                                    {"written", IN_MODIFY},
                                                    {"mode set", IN_ATTRIB},
                                                    {"closed", IN_CLOSE_WRITE},
                                                    {"renamed", IN_MOVED_TO}};
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<long> extra(0, 300);
  std::vector<Strike> strikes;
  for (int round = 0; round < 20; ++round)
    for (const auto& [name, event] : steps) {
      long e = extra(rng);
      strikes.push_back(
          {std::string("at ") + name + " +" + std::to_string(e) + " us", -1, event, e});
    }
  auto outcomes = runAll(strikes);
  int seen = 0;
  for (const Outcome& o : outcomes) seen += o.sawEvent;
  // The write-back must have happened (and so have been watched) in the
  // runs that were not killed first.
  EXPECT_GT(seen, 0) << "the write-back was never seen in the door directory";
}

// A temporary file left by a killed run is not the drop file: the next
// visit in the same directory reads and writes DOOR.SYS, and its write-back
// removes the stray file, whose process is gone.
TEST_F(FaultsKill, ALeftoverFromAKilledRunIsNeverTakenForTheDropFile) {
  std::optional<Visit> killedRun;
  std::string stray;
  for (int attempt = 0; attempt < 30 && stray.empty(); ++attempt) {
    killedRun.emplace();
    Visit& v = *killedRun;
    v.start();
    ASSERT_TRUE(v.atMenu()) << v.door->output();
    int ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(ino, v.dir.path().c_str(), IN_CREATE | IN_MODIFY);
    v.type("q");
    bool seen = awaitEvent(ino, IN_MODIFY, 10'000);
    v.door->signal(SIGKILL);
    ::close(ino);
    ASSERT_TRUE(v.door->waitExit());
    auto extra = v.leftovers();
    if (seen && extra.size() == 1) stray = extra[0];
  }
  if (stray.empty()) GTEST_SKIP() << "no kill landed while the temporary file existed";

  Visit& v = *killedRun;
  const std::string before = v.dir.read("DOOR.SYS");
  EXPECT_EQ(before, v.original) << "killed before the rename, yet DOOR.SYS changed";
  // The cleaner runs, and the next run is at its menu at once again.
  kvtest::DoorProcess clean(kvtest::kvcleanBinary(), {}, v.dir.path(), {});
  ASSERT_EQ(clean.waitExit(), 0) << clean.output();
  v.dir.write("TIME", " 0 \r\n");

  v.start();
  ASSERT_TRUE(v.atMenu()) << v.door->output();
  v.type("q");
  auto code = v.door->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0) << v.door->output();
  EXPECT_EQ(fresh_.mismatch(v.dir.read("DOOR.SYS")), "");
  EXPECT_EQ(v.leftovers(), std::vector<std::string>{}) << "the stray " << stray << " stays";
  EXPECT_FALSE(v.dir.exists("LINTEL.ERR")) << v.dir.read("LINTEL.ERR");
}

}  // namespace
