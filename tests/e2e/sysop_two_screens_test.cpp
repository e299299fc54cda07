// The real door with a local console on a pseudo-terminal and a sysop
// attached with `kvarn --attach` on a smaller one: the caller's keys at the
// main menu echo until the text area scrolls, and each sysop terminal (as
// libvterm makes it of the bytes it got) shows the door's screen, glyphs and
// colours, as a terminal drawn from nothing does. The attached sysop leaving
// must not leave the local console stale or deaf.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/picture.h"

namespace {

using namespace std::chrono_literals;
using kvtest::CallerScreen;
using kvtest::DoorDir;
using kvtest::DoorProcess;
using kvtest::DoorSys;

#ifdef KV_HAVE_VTERM
// Rows 1-23 (the text area) of a terminal fed `bytes`: each cell's
// character, colours, brightness and reverse.
std::vector<std::string> textArea(const std::string& bytes, int rows) {
  kvtest::Picture picture(rows, 80);
  picture.feed(bytes);
  std::vector<std::string> out;
  for (int r = 1; r <= 23; ++r) out.push_back(picture.row(r));
  return out;
}
#endif

// Where two text areas differ: "" when they agree, else the first row and
// column that does not, with both cells.
std::string difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t r = 0; r < a.size() && r < b.size(); ++r) {
    if (a[r] == b[r]) continue;
    size_t at = 0, col = 1;
    while (at < a[r].size() && at < b[r].size() && a[r][at] == b[r][at]) {
      if (a[r][at] == '|') ++col;
      ++at;
    }
    const auto cell = [at](const std::string& s) {
      const size_t from = s.rfind('|', at == 0 ? 0 : at - 1);
      const size_t start = from == std::string::npos || at == 0 ? 0 : from + 1;
      return s.substr(start, s.find('|', at) - start);
    };
    return "row " + std::to_string(r + 1) + " column " + std::to_string(col) + ": [" + cell(a[r]) +
           "] against [" + cell(b[r]) + "]";
  }
  return a.size() == b.size() ? "" : "a different number of rows";
}

class SysopTwoScreens : public kvtest::RealDoorTest {
 protected:
  void SetUp() override {
    kvtest::RealDoorTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir.writeDoor(DoorSys::remote(1));
  }

  // `kvarn --attach DIR` on `term`, set up as a sysop's terminal is.
  std::unique_ptr<DoorProcess> attach(CallerScreen& term) {
    kvtest::asSysopTerminal(term);
    kvtest::ChildSetup setup;
    setup.terminal = term.device();
    return std::make_unique<DoorProcess>(
        kvtest::kvarnBinary(), std::vector<std::string>{"--attach", dir.path()}, dir.path(),
        std::map<std::string, std::string>{{"TERM", "xterm"}}, setup);
  }

  // Keys the menu does not know, one at a time, each echoed to the caller
  // before the next.
  void typeAtMenu(CallerScreen& from, const std::string& keys) {
    for (char k : keys) {
      const size_t mark = caller.receivedSize();
      from.type(std::string(1, k));
      ASSERT_TRUE(caller.waitForReceived(std::string("40m") + k, mark)) << seen();
    }
  }

  // Until the bytes stop coming, and then the key last echoed is at the
  // start of row 22 (the line end after it scrolled it up from row 23).
  static bool settled(const CallerScreen& term, char lastKey) {
    for (int i = 0; i < 600; ++i) {
      const size_t before = term.receivedSize();
      std::this_thread::sleep_for(100ms);
      if (term.receivedSize() == before && term.row(22)[0] == lastKey) return true;
    }
    return false;
  }

  std::string seen() const { return "\n--- caller's screen ---\n" + caller.text(); }
  static std::string shown(const char* who, const CallerScreen& s) {
    return std::string("\n--- ") + who + " ---\n" + s.text();
  }

  DoorDir dir;
  CallerScreen caller;
};

TEST_F(SysopTwoScreens, BothFollowTheMenuScrollAndTheLocalConsoleOutlivesTheAttach) {
#ifdef KV_HAVE_VTERM
  CallerScreen local;  // 80x25
  local.answerCursorRequests(false);
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, caller,
                                {{"KVARN_CONSOLE", local.device()}, {"TERM", "xterm"}});
  ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue")) << seen();
  caller.type("\r");
  ASSERT_TRUE(caller.waitFor("Command >")) << seen();
  ASSERT_TRUE(local.waitFor("Command >")) << shown("local console", local);

  // A sysop attaches on an 80x24 terminal while the local console runs; the
  // echo reaches row 23 after 7 keys and scrolls the text area after that.
  CallerScreen sysop(24, 80);
  auto client = attach(sysop);
  ASSERT_TRUE(sysop.waitFor("Command >")) << shown("attached sysop", sysop);
  ASSERT_NO_FATAL_FAILURE(typeAtMenu(caller, "abcefhijkmnop"));
  ASSERT_TRUE(settled(local, 'p')) << shown("local console", local);
  ASSERT_TRUE(settled(sysop, 'p')) << shown("attached sysop", sysop);
  EXPECT_EQ(difference(textArea(sysop.received(), 24), textArea(local.received(), 25)), "")
      << shown("attached sysop", sysop) << shown("local console", local);
  EXPECT_EQ(local.text().find("not shown"), std::string::npos)
      << "the 80x25 console took the attached sysop's size" << shown("local console", local);

  // The sysop detaches (Ctrl-]); the caller types on, and then the sysop at
  // the local console.
  sysop.type("\x1d");
  ASSERT_TRUE(client->waitExit()) << shown("attached sysop", sysop);
  ASSERT_NO_FATAL_FAILURE(typeAtMenu(caller, "stuvwxyz"));
  ASSERT_NO_FATAL_FAILURE(typeAtMenu(local, "k"));
  ASSERT_TRUE(settled(local, 'k')) << shown("local console", local);

  // The local console against a sysop attaching now, who is drawn whole.
  CallerScreen fresh;
  auto again = attach(fresh);
  ASSERT_TRUE(fresh.waitFor("HOME=Help")) << shown("fresh sysop", fresh);
  ASSERT_TRUE(settled(fresh, 'k')) << shown("fresh sysop", fresh);
  EXPECT_EQ(difference(textArea(local.received(), 25), textArea(fresh.received(), 25)), "")
      << shown("local console", local) << shown("fresh sysop", fresh);
  caller.type("q");
  EXPECT_TRUE(door->waitExit());
#endif
}

}  // namespace
