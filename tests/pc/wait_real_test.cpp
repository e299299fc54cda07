/*
 * Runs the real clock and the real wait against a Unix socket pair, so the times here are truly
 * elapsed milliseconds. A test adds Sock sources to the wait and calls until() with an absolute
 * monotonic deadline. The result is true when input was taken in and false when the deadline came
 * first, while wakeups() and the counts kept by Sock show how it got there.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "pc/wait.h"

namespace {

// One end of a socket pair as a source; counts the pumps.
class Sock : public pc::Waitable {
 public:
  explicit Sock(int fd) : fd_(fd) {}
  int waitFd() const override { return gone_ ? -1 : fd_; }
  void pump() override {
    ++pumps;
    char buf[256];
    ssize_t n;
    // Reads until recv has nothing more to give; MSG_DONTWAIT makes that last call fail instead of
    // blocking, and no bytes stay behind to wake the next wait.
    while ((n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
      got.append(buf, static_cast<size_t>(n));
    if (n == 0) gone_ = true;  // the peer hung up: stop offering the descriptor
  }
  std::string got;
  int pumps = 0;

 private:
  int fd_;
  bool gone_ = false;
};

class RealWaits : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0); }
  void TearDown() override {
    ::close(sv[0]);
    if (sv[1] >= 0) ::close(sv[1]);
  }
  int sv[2] = {-1, -1};
  pc::RealClock clock;
  pc::RealWait wait{clock};
};

TEST_F(RealWaits, SleepsToTheDeadlineWithoutInput) {
  Sock s(sv[0]);
  wait.add(&s);
  const int64_t deadline = clock.monotonicMs() + 60;
  EXPECT_FALSE(wait.until(deadline));
  EXPECT_GE(clock.monotonicMs(), deadline);
  EXPECT_EQ(s.pumps, 0);
  EXPECT_EQ(wait.wakeups(), 0);
  EXPECT_FALSE(wait.until(deadline - 1000));  // a deadline passed: one look, no sleep
}

TEST_F(RealWaits, InputWakesItAndIsTakenIn) {
  Sock s(sv[0]);
  // Nothing is written to sv[0], so this end never becomes readable and must not be pumped.
  Sock idle(sv[1]);
  wait.add(&idle);
  wait.add(&s);
  std::thread t([&] {
    ::usleep(50'000);
    ASSERT_EQ(::write(sv[1], "abc", 3), 3);
  });
  EXPECT_TRUE(wait.until(clock.monotonicMs() + 10'000));
  t.join();
  EXPECT_EQ(s.got, "abc");
  EXPECT_EQ(idle.pumps, 0);
  EXPECT_EQ(wait.wakeups(), 1);
  // Taken in: the next wait sleeps again.
  EXPECT_FALSE(wait.until(clock.monotonicMs() + 20));
}

TEST_F(RealWaits, AHungUpSourceWakesOnceNotForever) {
  Sock s(sv[0]);
  wait.add(&s);
  ::close(sv[1]);
  // TearDown skips a negative descriptor, so the end closed above is not closed twice.
  sv[1] = -1;
  EXPECT_TRUE(wait.until(clock.monotonicMs() + 10'000));
  EXPECT_EQ(s.waitFd(), -1);
  // A hung-up socket stays readable for good; only the -1 from waitFd lets these waits sleep.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(wait.until(clock.monotonicMs() + 20));
  EXPECT_EQ(wait.wakeups(), 1);
  EXPECT_EQ(s.pumps, 1);
}

TEST_F(RealWaits, NoSourcesStillSleeps) {
  const int64_t deadline = clock.monotonicMs() + 40;
  EXPECT_FALSE(wait.until(deadline));
  EXPECT_GE(clock.monotonicMs(), deadline);
}

void nothing(int) {}

TEST_F(RealWaits, AnInterruptingSignalDoesNotCutTheWaitShort) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = nothing;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // poll fails with EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  Sock s(sv[0]);
  wait.add(&s);
  // Taken here because pthread_self() inside the lambda would name the helper thread, not the one
  // that waits.
  const pthread_t self = ::pthread_self();
  std::thread t([self] {
    ::usleep(30'000);
    ::pthread_kill(self, SIGUSR1);
  });
  const int64_t deadline = clock.monotonicMs() + 150;
  EXPECT_FALSE(wait.until(deadline));
  EXPECT_GE(clock.monotonicMs(), deadline);
  // Join before the old action is put back: by default SIGUSR1 ends the process.
  t.join();
  ::sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
