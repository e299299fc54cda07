// A line that will not go raw: tcsetattr failing, or reporting success while
// some or all of the settings did not take (it succeeds when any one did).
// This program puts its own tcsetattr in front of the C library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "pc/comport.h"
#include "pc/error.h"
#include "support/fakes.h"

namespace {

using RealTcsetattr = int (*)(int, int, const termios*);

// RTLD_NEXT looks for the next definition after this program's own, so the pointer leads to the C
// library. Calling tcsetattr by name here would come straight back to the override below and
// recurse. The static keeps the lookup to one dlsym call.
RealTcsetattr realTcsetattr() {
  static auto real = reinterpret_cast<RealTcsetattr>(::dlsym(RTLD_NEXT, "tcsetattr"));
  return real;
}

// What tcsetattr does in this program; empty = what the C library does.
std::function<int(int, int, const termios*)> hook;

}  // namespace

// A definition in the executable comes before the C library's when the name is resolved, and
// extern "C" gives it the plain symbol name that this needs.
extern "C" int tcsetattr(int fd, int when, const termios* t) {
  if (hook) return hook(fd, when, t);
  return realTcsetattr()(fd, when, t);
}

namespace {

struct Pty {
  // Both descriptors stay -1 until opened. The constructor reports failure only by leaving probe
  // negative, so a test has to assert on probe before it uses the pair.
  int master = -1;
  int probe = -1;  // the slave, to look at its settings
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::ptsname(master);
    probe = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (probe >= 0) ::close(probe);
    if (master >= 0) ::close(master);
  }
  termios settings() const {
    termios t{};
    ::tcgetattr(probe, &t);
    return t;
  }
};

struct Case {
  const char* what;
  std::function<int(int, int, const termios*)> tcsetattr;
  const char* message;  // after "KVARN_COM1=fd:N: "
};

class RawModeRefused : public ::testing::TestWithParam<Case> {
 protected:
  // The hook is global and a failed ASSERT leaves the test body early, so it is cleared here too;
  // otherwise the next test would run on this case's tcsetattr.
  void TearDown() override { hook = nullptr; }
};

TEST_P(RawModeRefused, IsAnErrorAndTheLineIsLeftAsFound) {
  const Case& c = GetParam();
  Pty pty;
  ASSERT_GE(pty.probe, 0);
  const termios before = pty.settings();
  ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh pseudo-terminal is cooked";
  const int flags = ::fcntl(pty.probe, F_GETFL);
  const std::string setting = "KVARN_COM1=fd:" + std::to_string(pty.probe);
  pc::FakeEnv env;
  env.vars["KVARN_COM1"] = "fd:" + std::to_string(pty.probe);
  // Any attempt by openComPort to put the settings back also goes through this hook. The bits that
  // the last two cases force on must therefore already be set on a fresh pseudo-terminal, or the
  // comparison with before would fail.
  hook = c.tcsetattr;
  try {
    pc::openComPort(1, 0, 3, pc::Settings::read(env));
    ADD_FAILURE() << "opened";
  } catch (const pc::DosError& e) {
    EXPECT_EQ(e.number(), pc::err::DeviceUnavailable);
    // With probe as descriptor 5, the whole text for the first case is "KVARN_COM1=fd:5: cannot be
    // put in raw mode: Input/output error".
    EXPECT_EQ(std::string(e.what()), setting + ": " + c.message);
  }
  hook = nullptr;
  const termios after = pty.settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(::fcntl(pty.probe, F_GETFL), flags) << "O_NONBLOCK is taken off again";
  EXPECT_NE(::fcntl(pty.probe, F_GETFD), -1) << "the board's descriptor stays open";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RawModeRefused,
    ::testing::Values(
        Case{"fails",
             [](int, int, const termios*) {
               errno = EIO;
               return -1;
             },
             "cannot be put in raw mode: Input/output error"},
        Case{"succeeds and changes nothing", [](int, int, const termios*) { return 0; },
             "stays in cooked mode (input translation or flow control, output processing, "
             "line editing, echo or signals)"},
        Case{"keeps the echo",
             [](int fd, int when, const termios* wanted) {
               // The request is const, so a copy is altered and then really applied: the call
               // returns success while one wanted change is missing.
               termios kept = *wanted;
               kept.c_lflag |= ECHO;
               return realTcsetattr()(fd, when, &kept);
             },
             "stays in cooked mode (line editing, echo or signals)"},
        Case{"keeps CR to LF",
             [](int fd, int when, const termios* wanted) {
               termios kept = *wanted;
               kept.c_iflag |= ICRNL;
               return realTcsetattr()(fd, when, &kept);
             },
             "stays in cooked mode (input translation or flow control)"}),
    [](const ::testing::TestParamInfo<Case>& param) {
      std::string name;
      // Test names may not hold blanks, so "keeps CR to LF" becomes keeps_CR_to_LF.
      for (const char* p = param.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// The counterpart without a hook: the same override passes the call on, which shows that the
// refusals above come from the hooks and not from the interposing itself.
TEST(RawMode, ALineThatTakesTheSettingsOpens) {
  Pty pty;
  ASSERT_GE(pty.probe, 0);
  pc::FakeEnv env;
  env.vars["KVARN_COM1"] = pty.slave;
  auto port = pc::openComPort(1, 0, 3, pc::Settings::read(env));
  EXPECT_EQ(pty.settings().c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

}  // namespace
