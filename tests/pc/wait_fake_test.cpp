#include <gtest/gtest.h>

#include <stdexcept>

#include "pc/comport.h"
#include "pc/wait.h"
#include "support/fakes.h"

namespace {

// A source with one scripted event time that stays reported until taken.
class Event : public pc::Waitable {
 public:
  int waitFd() const override { return -1; }
  void pump() override { ++pumps; }
  int64_t nextEventMs() const override { return at; }
  int64_t at = -1;
  int pumps = 0;
};

class Waits : public ::testing::Test {
 protected:
  pc::FakeClock clock{{1994, 12, 21, 14, 2, 33, 0}};
  pc::FakeWait wait{clock};
  int64_t t0 = clock.monotonicMs();
};

TEST_F(Waits, NothingScriptedSleepsToTheDeadline) {
  EXPECT_FALSE(wait.until(t0 + 1000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 1000);
  EXPECT_FALSE(wait.until(t0 + 500));  // a deadline passed returns at once
  EXPECT_EQ(clock.monotonicMs(), t0 + 1000);
  EXPECT_EQ(wait.sleeps, 2);
}

TEST_F(Waits, WakesAtTheEarliestEvent) {
  Event a, b;
  a.at = t0 + 700;
  b.at = t0 + 300;
  wait.add(&a);
  wait.add(&b);
  EXPECT_TRUE(wait.until(t0 + 1000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 300);
  EXPECT_EQ(b.pumps, 1);
  b.at = -1;  // taken
  EXPECT_TRUE(wait.until(t0 + 1000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 700);
  a.at = -1;
  EXPECT_FALSE(wait.until(t0 + 1000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 1000);
}

TEST_F(Waits, AnEventAtTheDeadlineWakes) {
  Event a;
  a.at = t0 + 1000;
  wait.add(&a);
  EXPECT_TRUE(wait.until(t0 + 1000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 1000);
}

TEST_F(Waits, ADueEventWakesOnceWithoutTimePassing) {
  Event key;
  key.at = t0 - 10;  // pressed before the wait, nobody read it
  wait.add(&key);
  EXPECT_TRUE(wait.until(t0 + 1000));
  EXPECT_EQ(clock.monotonicMs(), t0);
  // Still unread: a pause can sleep through it.
  EXPECT_FALSE(wait.until(t0 + 1000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 1000);
  // The next key, due already, is new.
  key.at = t0 + 500;
  EXPECT_TRUE(wait.until(t0 + 2000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 1000);
}

TEST_F(Waits, TheLineWakesForArrivalsAndTheHangUpOnly) {
  pc::FakeComPort line(clock);
  wait.add(&line);
  line.arriveAt(t0 + 250, "abc");
  line.hangUpAt(t0 + 5000);
  EXPECT_TRUE(wait.until(t0 + 1000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 250);
  EXPECT_EQ(line.available(), 3);  // taken in by the wake
  // Unread bytes in the buffer do not wake it again.
  EXPECT_FALSE(wait.until(t0 + 1000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 1000);
  EXPECT_TRUE(wait.until(t0 + 60'000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 5000);
  EXPECT_TRUE(line.carrierLost());
  EXPECT_FALSE(wait.until(t0 + 6000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 6000);
}

TEST_F(Waits, RemovedSourcesNoLongerWake) {
  Event a;
  a.at = t0 + 100;
  wait.add(&a);
  wait.remove(&a);
  EXPECT_FALSE(wait.until(t0 + 1000));
  EXPECT_EQ(clock.monotonicMs(), t0 + 1000);
  EXPECT_EQ(a.pumps, 0);
}

TEST_F(Waits, ALoopThatLetsNoTimePassIsCaught) {
  wait.maxStalls = 100;
  const int64_t past = t0;
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) wait.until(past);
      },
      std::runtime_error);
  EXPECT_EQ(wait.sleeps, 101);
}

TEST_F(Waits, ADoorThatWaitsForeverIsCaught) {
  wait.maxSleeps = 50;
  Event a;
  a.at = t0 + 10'500;
  wait.add(&a);
  int64_t deadline = t0;
  // Ten quiet one-second waits, then the event: the count starts again.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(wait.until(deadline += 1000));
  EXPECT_TRUE(wait.until(deadline += 1000));
  a.at = -1;
  for (int i = 0; i < 50; ++i) wait.until(deadline += 1000);
  EXPECT_THROW(wait.until(deadline += 1000), std::runtime_error);
}

}  // namespace
