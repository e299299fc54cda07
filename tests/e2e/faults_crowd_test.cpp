// Fifty board nodes start the door at the same moment in one shared door
// directory, each with its own caller and its own drop file. The marker lets
// exactly one in; the others are told someone else is inside, and every
// door ends with its drop file written back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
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

constexpr int kNodes = 50;
constexpr const char* kWelcome = "Press <ENTER> to Continue";
constexpr const char* kBusy = "Someone Else Is Currently Using Kelvarn.";

struct Node {
  DoorDir dir;  // the node's own directory: its DOOR.SYS and KVARN.CFG
  CallerScreen caller;
  std::unique_ptr<DoorProcess> door;
  std::string name;
};

int msLeft(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

using FaultsCrowd = kvtest::RealDoorTest;

TEST_F(FaultsCrowd, FiftyStartsAtOnceAdmitExactlyOneCaller) {
  DoorDir shared;
  std::vector<std::unique_ptr<Node>> nodes;
  for (int i = 0; i < kNodes; ++i) {
    auto n = std::make_unique<Node>();
    n->name = "CALLER " + std::to_string(100 + i);
    DoorSys sys = DoorSys::remote(1);
    sys.line(10) = n->name;
    sys.line(11) = "  SPRINGFIELD  ";
    sys.line(44) = kvtest::clockMinutesAgo(0);
    n->dir.write("DOOR.SYS", sys.text());
    n->dir.write("KVARN.CFG", kvtest::kvarnConfig(n->dir / "DOOR.SYS", "Test BBS"));
    nodes.push_back(std::move(n));
  }
  // Everything is ready before the first door starts, so the starts follow
  // one another as fast as processes can be made. The callers hold back
  // their answers to the ANSI test, then give them all at once: the doors
  // then reach the marker together.
  for (auto& n : nodes) {
    n->caller.answerCursorRequests(false);
    n->door = std::make_unique<DoorProcess>(
        kvtest::kvarnBinary(), std::vector<std::string>{n->dir / "KVARN.CFG"}, shared.path(),
        std::map<std::string, std::string>{{"KVARN_COM1", n->caller.device()},
                                           {"KVARN_CONSOLE", "none"}});
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(kvtest::kE2eTimeoutMs);
  auto asked = [](const Node& n) {
    return n.caller.received().find("\x1b[6n") != std::string::npos;
  };
  // A door waits two seconds for its answer: none is held back longer than one.
  std::optional<Clock::time_point> firstAsked;
  for (;;) {
    int count = 0;
    for (auto& n : nodes) count += asked(*n);
    if (count > 0 && !firstAsked) firstAsked = Clock::now();
    if (count == kNodes || (firstAsked && Clock::now() - *firstAsked > std::chrono::seconds(1)))
      break;
    ASSERT_LT(Clock::now(), deadline) << "no door asked its caller for ANSI";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<Node*> late;
  for (auto& n : nodes) {
    if (asked(*n))
      n->caller.type("\x1b[1;1R");
    else
      late.push_back(n.get());
  }
  for (Node* n : late) {
    ASSERT_TRUE(n->caller.waitForReceived("\x1b[6n", 0, msLeft(deadline))) << n->door->output();
    n->caller.type("\x1b[1;1R");
  }

  // Each caller sees either the title screen or the busy message.
  std::vector<Node*> admitted;
  int turnedAway = 0;
  for (auto& n : nodes) {
    std::string shown;
    for (;;) {
      shown = n->caller.text();
      if (shown.find(kWelcome) != std::string::npos) {
        admitted.push_back(n.get());
        break;
      }
      if (shown.find(kBusy) != std::string::npos) {
        ++turnedAway;
        break;
      }
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_LT(Clock::now(), deadline) << n->name << " saw neither the title nor the busy message:\n"
                                      << shown << "\n--- door output ---\n"
                                      << n->door->output();
  }
  ASSERT_EQ(admitted.size(), 1u) << "callers let in at once";
  EXPECT_EQ(turnedAway, kNodes - 1);

  // The one inside goes on to the menu and back to the board.
  Node& in = *admitted.front();
  in.caller.type("\r");
  ASSERT_TRUE(in.caller.waitFor("Command >", msLeft(deadline))) << in.caller.text();
  in.caller.type("q");

  for (auto& n : nodes) {
    SCOPED_TRACE(n->name);
    auto code = n->door->waitExit(msLeft(deadline));
    ASSERT_TRUE(code) << "still running:\n" << n->caller.text();
    EXPECT_EQ(*code, 0) << n->door->output();
    if (n.get() != &in) {
      std::string got = n->caller.received();
      EXPECT_NE(got.find("Please Try Again Later."), std::string::npos) << got;
      EXPECT_NE(got.find("Returning you to Test BBS"), std::string::npos) << got;
    }
    std::string written = n->dir.read("DOOR.SYS");
    EXPECT_EQ(kvtest::doorSysDefect(written), "") << written;
    auto lines = n->dir.lines("DOOR.SYS");
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[9], n->name);
    EXPECT_EQ(lines[10], "SPRINGFIELD");
    EXPECT_TRUE(n->door->sessionProcesses().empty());
  }

  // The shared directory: the winner's marker and its two log lines.
  EXPECT_TRUE(shared.exists("NODEIN.NOW"));
  auto log = shared.lines("KVDOOR.LOG");
  ASSERT_EQ(log.size(), 2u) << shared.read("KVDOOR.LOG");
  EXPECT_EQ(log[0].rfind("\"" + in.name + " Entered Door at ", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("\"" + in.name + " Exited Door at ", 0), 0u) << log[1];
  EXPECT_FALSE(shared.exists("LINTEL.ERR")) << shared.read("LINTEL.ERR");
}

}  // namespace
