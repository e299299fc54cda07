// Modes put back on the way out: checked, not assumed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "pc/ttymodes.h"

namespace {

// A pseudo-terminal made raw must get its found modes back with an empty result, while a
// descriptor without modes must yield a message.
TEST(PutModesBack, ARawTerminalIsCookedAgain) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios found{};
  ASSERT_EQ(::tcgetattr(slave, &found), 0);
  termios raw = found;
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);

  EXPECT_EQ(pc::putModesBack(slave, found), "");
  termios now{};
  ASSERT_EQ(::tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_lflag, found.c_lflag);
  // Equality alone would also hold had the terminal started raw; this shows that ICANON was set at
  // first and came back.
  EXPECT_NE(now.c_lflag & ICANON, 0u);
  ::close(slave);
  ::close(master);
}

TEST(PutModesBack, ADescriptorThatIsNoTerminalSaysWhy) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // The pipe end is open and valid, so the failure comes from its not being a terminal.
  EXPECT_NE(pc::putModesBack(p[0], termios{}), "");
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
