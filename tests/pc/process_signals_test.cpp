/*
 * Sends real signals to the test process and checks that pc::Signals turns them into a flag and a
 * wake-up of pc::RealWait. Signals::install has to come first, since the default action of
 * SIGTERM, SIGHUP and SIGPIPE is to end the process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "pc/process.h"
#include "pc/wait.h"

namespace {

TEST(Signals, TermAndHupSetTheFlagAndWakeTheWait) {
  pc::Signals& sig = pc::Signals::install();
  EXPECT_EQ(&pc::Signals::install(), &sig);  // once
  EXPECT_EQ(pc::Signals::installed(), &sig);
  ASSERT_GE(sig.waitFd(), 0);
  for (int s : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(s);
    // The flag outlasts each round, so it is cleared before the next signal is tried.
    sig.clearForTest();
    EXPECT_FALSE(sig.hangupRequested());
    pc::RealClock clock;
    pc::RealWait wait(clock);
    wait.add(&sig);
    ASSERT_EQ(::kill(::getpid(), s), 0);
    EXPECT_TRUE(sig.hangupRequested());
    // True means woken by the signal; the ten seconds only bound a failing run.
    EXPECT_TRUE(wait.until(clock.monotonicMs() + 10'000));
    // Drained by the wake: the next wait sleeps to its deadline.
    const int64_t deadline = clock.monotonicMs() + 20;
    EXPECT_FALSE(wait.until(deadline));
    EXPECT_GE(clock.monotonicMs(), deadline);
    EXPECT_TRUE(sig.hangupRequested());  // the flag stays until the door ends
  }
  sig.clearForTest();
  EXPECT_FALSE(sig.hangupRequested());
}

TEST(Signals, ABrokenPipeIsAnErrorNotTheEnd) {
  pc::Signals::install();
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  errno = 0;
  EXPECT_EQ(::write(p[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(p[1]);
}

}  // namespace
