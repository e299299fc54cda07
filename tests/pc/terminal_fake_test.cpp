// The scripted sysop: keys become readable at their virtual time, in order.
#include <gtest/gtest.h>

#include "pc/clock.h"
#include "pc/terminal.h"
#include "support/fakes.h"

namespace {

// Scripted key presses are read back by polling against a clock moved by hand, and a headless
// terminal shows the contrast.
TEST(FakeTerminalTest, KeysComeWhenTheirTimeHasCome) {
  pc::FakeClock clock;
  pc::FakeTerminal t(clock);
  const int64_t now = clock.monotonicMs();
  EXPECT_EQ(t.nextEventMs(), -1);
  t.pressAt(now + 100, pc::key::F1);
  // Same time as F1, so the reads after the first advance must follow the order of the pressAt
  // calls.
  t.pressAt(now + 100, "a");
  t.pressAt(now + 250, pc::key::AltX);
  EXPECT_EQ(t.nextEventMs(), now + 100);
  EXPECT_EQ(t.readKey(), "");
  clock.advance(100);
  EXPECT_EQ(t.readKey(), pc::key::F1);
  EXPECT_EQ(t.readKey(), "a");
  EXPECT_EQ(t.readKey(), "");
  EXPECT_EQ(t.nextEventMs(), now + 250);
  // Goes well past the due time, to now + 1100: a key stays readable once due.
  clock.advance(1000);
  EXPECT_EQ(t.readKey(), pc::key::AltX);
  EXPECT_EQ(t.nextEventMs(), -1);
  EXPECT_FALSE(t.headless());
}

TEST(FakeTerminalTest, DosKeyStrings) {
  // Without the length 2 the string would stop at its leading NUL and be empty.
  EXPECT_EQ(pc::key::Up, std::string("\0H", 2));
  EXPECT_EQ(pc::key::F10, std::string("\0D", 2));
  EXPECT_EQ(pc::key::AltN, std::string(1, '\0') + char(49));
  EXPECT_EQ(pc::key::AltX, std::string("\0-", 2));
}

TEST(HeadlessTerminalTest, DrawsNothingAndHasNoKeys) {
  pc::HeadlessTerminal t;
  pc::Screen s;
  t.show(s);
  t.suspend();
  t.resume();
  t.restore();
  EXPECT_EQ(t.readKey(), "");
  EXPECT_EQ(t.waitFd(), -1);
  EXPECT_TRUE(t.headless());
}

}  // namespace
