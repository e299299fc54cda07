// The caller's line on real descriptors: a pseudo-terminal pair (the door's
// side is the slave, opened by path) and a socket pair (fd:N).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "pc/comport.h"
#include "pc/error.h"
#include "pc/process.h"
#include "pc/wait.h"
#include "support/fakes.h"
#include "support/tcppair.h"

namespace {

// A pseudo-terminal whose master is the caller's end.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    slave = ::ptsname(master);
  }
  ~Pty() { hangUp(); }
  void hangUp() {
    if (master >= 0) ::close(master);
    master = -1;
  }
};

struct SocketPair {
  int door = -1, caller = -1;
  SocketPair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      door = sv[0];
      caller = sv[1];
    }
  }
  ~SocketPair() {
    if (door >= 0) ::close(door);
    hangUp();
  }
  void hangUp() {
    if (caller >= 0) ::close(caller);
    caller = -1;
  }
};

int option(int fd, int level, int name) {
  int v = -1;
  socklen_t len = sizeof v;
  return ::getsockopt(fd, level, name, &v, &len) == 0 ? v : -1;
}

std::unique_ptr<pc::ComPort> open1(const std::string& value) {
  pc::FakeEnv env;
  env.vars["KVARN_COM1"] = value;
  return pc::openComPort(1, 0, 3, pc::Settings::read(env));
}

// Reads from fd until n bytes came or nothing more comes for a long while.
std::string readN(int fd, size_t n) {
  std::string got;
  char buf[65536];
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) break;
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) break;
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

void writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    const ssize_t w = ::write(fd, s.data() + off, s.size() - off);
    if (w <= 0) return;
    off += static_cast<size_t>(w);
  }
}

// Waits on the port (as the door does) until n bytes are in its buffer.
std::string receiveN(pc::ComPort& port, size_t n) {
  pc::RealClock clock;
  pc::RealWait wait(clock);
  wait.add(&port);
  std::string got;
  for (int quiet = 0; got.size() < n && quiet < 20;) {
    if (!wait.until(clock.monotonicMs() + 500)) ++quiet;
    for (int b; (b = port.read()) >= 0;) got += static_cast<char>(b);
  }
  return got;
}

std::string pattern(size_t n, bool avoidFlowControl) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>((i * 7 + i / 251) & 0xff);
    if (avoidFlowControl && (c == 0x11 || c == 0x13)) c = 'x';
    s[i] = static_cast<char>(c);
  }
  return s;
}

TEST(ComPortPty, RawLineBothWays) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  auto port = open1(pty.slave);
  EXPECT_TRUE(port->carrier());
  // Output is not translated: a lone LF stays a lone LF.
  port->send("hi\n");
  port->send(std::string("\x1b[6n\0", 5));
  port->flush();
  EXPECT_EQ(readN(pty.master, 8), std::string("hi\n\x1b[6n\0", 8));
  // Input is not cooked, echoed or turned into signals.
  const std::string typed("a\r\x03\x1a\x7f\n", 6);
  writeAll(pty.master, typed);
  EXPECT_EQ(receiveN(*port, typed.size()), typed);
  pollfd p{pty.master, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 100), 0) << "the tty echoed input";
  EXPECT_FALSE(port->carrierLost());
}

TEST(ComPortPty, RawModeKeepsTheFormatAndIsPutBackOnClose) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  const int probe = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(probe, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(probe, &before), 0);
  termios odd = before;  // two stop bits at 2400 with HUPCL, as a board might leave it
  odd.c_cflag |= CSTOPB | HUPCL;
  cfsetispeed(&odd, B2400);
  cfsetospeed(&odd, B2400);
  ASSERT_EQ(::tcsetattr(probe, TCSANOW, &odd), 0);
  ASSERT_EQ(::tcgetattr(probe, &odd), 0);
  ASSERT_NE(odd.c_cflag & CSTOPB, 0u);  // (a pseudo-terminal forces 8 bits, no parity)

  auto port = open1(pty.slave);
  termios raw{};
  ASSERT_EQ(::tcgetattr(probe, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | ISTRIP | INLCR), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  // No software flow control on a pseudo-terminal: Ctrl-S is the caller's key.
  EXPECT_EQ(raw.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(raw.c_cflag & (CLOCAL | HUPCL), 0u);
  // Speed 0 keeps the speed and the character format.
  EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CSTOPB), odd.c_cflag & (CSIZE | PARENB | CSTOPB));
  EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B2400));

  port->close();
  port->close();  // idempotent
  termios after{};
  ASSERT_EQ(::tcgetattr(probe, &after), 0);
  EXPECT_EQ(after.c_lflag, odd.c_lflag);
  EXPECT_EQ(after.c_iflag, odd.c_iflag);
  EXPECT_EQ(after.c_oflag, odd.c_oflag);
  // Everything as found, except that closing must never hang the caller up.
  EXPECT_EQ(after.c_cflag, odd.c_cflag & ~static_cast<tcflag_t>(HUPCL));
  ::close(probe);
}

TEST(ComPortPty, CtrlSDoesNotFreezeTheOutput) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  auto port = open1(pty.slave);  // handshake 3 asks for XON/XOFF: not on a pseudo-terminal
  EXPECT_EQ(port->kind(), pc::LineKind::Terminal);
  writeAll(pty.master, "\x13");
  EXPECT_EQ(receiveN(*port, 1), "\x13") << "Ctrl-S arrives as a key";
  port->send("echo");
  port->flush();
  EXPECT_EQ(readN(pty.master, 4), "echo") << "output goes on after Ctrl-S";
  EXPECT_FALSE(port->carrierLost());
}

TEST(ComPortKinds, WhatCarriesTheCaller) {
  Pty pty;
  SocketPair sp;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_FALSE(pty.slave.empty());
  EXPECT_EQ(open1(pty.slave)->kind(), pc::LineKind::Terminal);
  EXPECT_EQ(open1("fd:" + std::to_string(sp.door))->kind(), pc::LineKind::Socket);
  EXPECT_EQ(open1("fd:" + std::to_string(pipeFds[0]))->kind(), pc::LineKind::Stream);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST(ComPortPty, MegabyteBurstsLoseNothing) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  auto port = open1(pty.slave);
  // No XON/XOFF on a pseudo-terminal: every byte value goes through.
  const std::string out = pattern(1 << 20, false);
  std::string got;
  std::thread reader([&] { got = readN(pty.master, out.size()); });
  port->send(out);
  port->flush();
  reader.join();
  EXPECT_EQ(got.size(), out.size());
  EXPECT_TRUE(got == out);

  const std::string in = pattern(1 << 20, false);
  std::thread writer([&] { writeAll(pty.master, in); });
  const std::string received = receiveN(*port, in.size());
  writer.join();
  EXPECT_EQ(received.size(), in.size());
  EXPECT_TRUE(received == in);
  EXPECT_FALSE(port->carrierLost());
}

// Right after the wait found the line quiet the port does not ask the
// kernel again; what arrives then is not lost: the next wait wakes for it
// at once, and a flush of the input (the ANSI test's) still drops it.
TEST(ComPortPty, WhatArrivesJustAfterAQuietWaitIsTakenOrFlushed) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  auto port = open1(pty.slave);
  pc::RealClock clock;
  pc::RealWait wait(clock);
  wait.add(port.get());
  for (bool flush : {false, true}) {
    EXPECT_FALSE(wait.until(clock.monotonicMs() + 1));  // quiet
    writeAll(pty.master, "ab");
    ::usleep(2000);
    if (flush) {
      port->discardInput();
      EXPECT_EQ(port->available(), 0) << "flushed";
      EXPECT_FALSE(wait.until(clock.monotonicMs() + 50)) << "nothing left to wake for";
      continue;
    }
    const int64_t t0 = clock.monotonicMs();
    EXPECT_TRUE(wait.until(t0 + 5000));
    EXPECT_LT(clock.monotonicMs() - t0, 1000) << "woke at once";
    EXPECT_EQ(port->read(), 'a');
    EXPECT_EQ(port->read(), 'b');
  }
  EXPECT_TRUE(port->carrier());
}

// The last bytes and the hang-up come in one wake: both are taken (a
// socket keeps what was sent before the peer closed; a pty drops it).
TEST(ComPortSocket, TheLastBytesAndTheHangUpInOneWake) {
  SocketPair sp;
  ASSERT_GE(sp.door, 0);
  auto port = open1("fd:" + std::to_string(sp.door));
  pc::RealClock clock;
  pc::RealWait wait(clock);
  wait.add(port.get());
  writeAll(sp.caller, "bye");
  sp.hangUp();
  EXPECT_TRUE(wait.until(clock.monotonicMs() + 5000));
  EXPECT_EQ(port->read(), 'b');
  EXPECT_TRUE(port->carrierLost()) << "found in the same wake";
  EXPECT_FALSE(port->carrier());
}

TEST(ComPortPty, HangUpIsFoundByTheWaitAndStopsWaking) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  auto port = open1(pty.slave);
  pc::RealClock clock;
  pc::RealWait wait(clock);
  wait.add(port.get());
  writeAll(pty.master, "bye");
  pty.hangUp();
  EXPECT_TRUE(wait.until(clock.monotonicMs() + 5000));
  port->pump();
  EXPECT_TRUE(port->carrierLost());
  EXPECT_FALSE(port->carrier());
  EXPECT_EQ(port->waitFd(), -1);
  const int woken = wait.wakeups();
  for (int i = 0; i < 3; ++i) {
    const int64_t deadline = clock.monotonicMs() + 30;
    EXPECT_FALSE(wait.until(deadline));
    EXPECT_GE(clock.monotonicMs(), deadline);
  }
  EXPECT_EQ(wait.wakeups(), woken);
  port->clearCarrierLost();
  port->send("anyone?");
  port->flush();
  EXPECT_TRUE(port->carrierLost());
}

TEST(ComPortPty, FlushFindsTheHangUp) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  auto port = open1(pty.slave);
  pty.hangUp();
  EXPECT_FALSE(port->carrier());  // seen before anything was read or written
  port->send("Line one\r\n");
  port->flush();
  EXPECT_TRUE(port->carrierLost());
}

TEST(ComPortSocket, EveryByteValueBothWays) {
  SocketPair sp;
  ASSERT_GE(sp.door, 0);
  auto port = open1("fd:" + std::to_string(sp.door));
  const std::string all = pattern(256, false) + std::string("\x11\x13", 2);
  port->send(all);
  port->flush();
  EXPECT_EQ(readN(sp.caller, all.size()), all);
  writeAll(sp.caller, all);
  EXPECT_EQ(receiveN(*port, all.size()), all);
  EXPECT_TRUE(port->carrier());
}

TEST(ComPortSocket, MegabyteBurstsLoseNothing) {
  SocketPair sp;
  ASSERT_GE(sp.door, 0);
  auto port = open1("fd:" + std::to_string(sp.door));
  const std::string data = pattern(1 << 20, false);
  std::string got;
  std::thread reader([&] { got = readN(sp.caller, data.size()); });
  // Sent in pieces as the door does: gathered, flushed past the limit and at the end.
  for (size_t off = 0; off < data.size(); off += 1000)
    port->send(std::string_view(data).substr(off, 1000));
  port->flush();
  reader.join();
  EXPECT_TRUE(got == data);

  std::thread writer([&] { writeAll(sp.caller, data); });
  const std::string received = receiveN(*port, data.size());
  writer.join();
  EXPECT_TRUE(received == data);
}

TEST(ComPortSocket, PeerGoneIsACarrierLoss) {
  SocketPair sp;
  ASSERT_GE(sp.door, 0);
  auto port = open1("fd:" + std::to_string(sp.door));
  pc::RealClock clock;
  pc::RealWait wait(clock);
  wait.add(port.get());
  sp.hangUp();
  EXPECT_FALSE(port->carrier());
  EXPECT_TRUE(wait.until(clock.monotonicMs() + 5000));
  EXPECT_TRUE(port->carrierLost());
  EXPECT_EQ(port->waitFd(), -1);
  EXPECT_FALSE(wait.until(clock.monotonicMs() + 20));
}

// A screen's slices go out straight from the door's bytes, and every write
// the line takes says it is still there; a caller who only stopped sending
// (and still reads) must be found all the same while the screen goes out.
TEST(ComPortSocket, ACallerWhoStopsSendingIsFoundDuringAScreen) {
  kvtest::TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  auto port = open1("fd:" + std::to_string(tcp.door));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    char buf[65536];
    while (!done) {
      pollfd p{tcp.caller, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::read(tcp.caller, buf, sizeof buf) <= 0) return;
    }
  });
  const std::string slice = pattern(8192, false);
  for (int i = 0; i < 20; ++i) port->send(slice);
  ASSERT_TRUE(port->carrier());
  ::shutdown(tcp.caller, SHUT_WR);
  // Bounded only against a door that never finds it: no time is asserted.
  int slices = 0;
  while (port->carrier() && slices < 1'000'000) {
    port->flush();
    port->send(slice);
    ++slices;
  }
  done = true;
  reader.join();
  EXPECT_FALSE(port->carrier());
  EXPECT_LT(slices, 1'000'000);
}

TEST(ComPortSocket, SendingToAClosedPeerIsACarrierLoss) {
  SocketPair sp;
  ASSERT_GE(sp.door, 0);
  auto port = open1("fd:" + std::to_string(sp.door));
  sp.hangUp();
  port->send(std::string(1000, 'x'));
  port->flush();  // EPIPE, and no SIGPIPE kills the program
  EXPECT_TRUE(port->carrierLost());
  EXPECT_FALSE(port->carrier());
}

TEST(ComPortSocket, DroppingDtrShutsTheSocketDown) {
  SocketPair sp;
  ASSERT_GE(sp.door, 0);
  auto port = open1("fd:" + std::to_string(sp.door));
  port->send("ATH1\r\n");
  port->flush();
  port->setDtr(false);
  EXPECT_EQ(readN(sp.caller, 6), "ATH1\r\n");
  char c;
  EXPECT_EQ(::read(sp.caller, &c, 1), 0);  // the caller sees the end of the line
  port->setDtr(true);                      // cannot be undone; harmless
  port->pump();
  EXPECT_FALSE(port->carrier());
}

TEST(ComPortSocket, CloseKeepsAnInheritedDescriptorAndItsFlags) {
  SocketPair sp;
  ASSERT_GE(sp.door, 0);
  const int flags = ::fcntl(sp.door, F_GETFL);
  ASSERT_EQ(flags & O_NONBLOCK, 0);
  auto port = open1("fd:" + std::to_string(sp.door));
  EXPECT_NE(::fcntl(sp.door, F_GETFL) & O_NONBLOCK, 0);
  port->send("last words");
  port->close();
  EXPECT_EQ(readN(sp.caller, 10), "last words");
  EXPECT_EQ(::fcntl(sp.door, F_GETFL), flags);
  EXPECT_EQ(port->waitFd(), -1);
  EXPECT_FALSE(port->carrier());
  port.reset();
  EXPECT_NE(::fcntl(sp.door, F_GETFD), -1);  // still open: the board's descriptor
}

// Without TCP_NODELAY the tail of every slice of a screen waited for the
// caller's delayed ACK; without keep-alive a caller whose network vanished
// stayed at the prompt until the keyboard timed out. The board's socket gets
// its own options back when the door lets it go.
TEST(ComPortSocket, ATcpLineSendsAtOnceAndProbesAQuietCaller) {
  kvtest::TcpPair tcp;
  ASSERT_GE(tcp.door, 0);
  ASSERT_EQ(option(tcp.door, IPPROTO_TCP, TCP_NODELAY), 0);
  ASSERT_EQ(option(tcp.door, SOL_SOCKET, SO_KEEPALIVE), 0);
  const int idle = option(tcp.door, IPPROTO_TCP, TCP_KEEPIDLE);
  auto port = open1("fd:" + std::to_string(tcp.door));
  EXPECT_EQ(port->kind(), pc::LineKind::Socket);
  EXPECT_NE(option(tcp.door, IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_NE(option(tcp.door, SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(option(tcp.door, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(tcp.door, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(tcp.door, IPPROTO_TCP, TCP_KEEPCNT), 6);
  const std::string screen = pattern(3 * 8192 + 1, false);
  port->send(screen);
  port->flush();
  EXPECT_EQ(readN(tcp.caller, screen.size()), screen);
  port->close();
  EXPECT_EQ(option(tcp.door, IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_EQ(option(tcp.door, SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(option(tcp.door, IPPROTO_TCP, TCP_KEEPIDLE), idle);
}

TEST(ComPortSocket, FlushOnAStuckLineEndsWhenTheDoorIsToldToEnd) {
  pc::Signals& sig = pc::Signals::install();
  sig.clearForTest();
  SocketPair sp;
  ASSERT_GE(sp.door, 0);
  auto port = open1("fd:" + std::to_string(sp.door));
  // The caller reads nothing: the flush sits waiting until SIGTERM comes.
  std::thread killer([] {
    ::usleep(200'000);
    ::kill(::getpid(), SIGTERM);
  });
  port->send(std::string(8 << 20, 'x'));
  port->flush();
  killer.join();
  EXPECT_TRUE(sig.hangupRequested());
  EXPECT_TRUE(port->carrierLost());
  sig.clearForTest();
}

TEST(ComPortStdio, TheCallerOnDescriptorsZeroAndOne) {
  SocketPair sp;
  ASSERT_GE(sp.door, 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(sp.door, 0);
    ::dup2(sp.door, 1);
    const int before = ::fcntl(0, F_GETFL);
    int code = 0;
    try {
      auto port = open1("stdio");
      pc::RealClock clock;
      pc::RealWait wait(clock);
      wait.add(port.get());
      std::string got;
      while (got.size() < 5 && wait.until(clock.monotonicMs() + 5000))
        for (int b; (b = port->read()) >= 0;) got += static_cast<char>(b);
      port->send("echo:" + got);
      port->close();
      if (got != "hello") code = 2;
      if (::fcntl(0, F_GETFL) != before) code = 3;
      if (::fcntl(0, F_GETFD) == -1 || ::fcntl(1, F_GETFD) == -1) code = 4;
    } catch (...) {
      code = 5;
    }
    ::_exit(code);
  }
  writeAll(sp.caller, "hello");
  EXPECT_EQ(readN(sp.caller, 10), "echo:hello");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ComPortSettings, ABadValueIsAClearErrorNamingTheSetting) {
  struct Case {
    int port;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {2, "fd:abc", "KVARN_COM2=fd:abc: not a descriptor"},
      {1, "fd:-1", "KVARN_COM1=fd:-1: not a descriptor"},
      {3, "fd:", "KVARN_COM3=fd:: not a descriptor"},
      {4, "fd:987654", "KVARN_COM4=fd:987654: descriptor 987654 is not open"},
      {1, "/no/such/device",
       "KVARN_COM1=/no/such/device: no such device; KVARN_COM1 takes a device path (default "
       "/dev/ttyS0), stdio or fd:N"},
      {3, "bogus",
       "KVARN_COM3=bogus: no such device; KVARN_COM3 takes a device path (default "
       "/dev/ttyS2), stdio or fd:N"},
      {2, "/", "KVARN_COM2=/: "},
      {1, "/etc/hostname", "KVARN_COM1=/etc/hostname: not a device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    pc::FakeEnv env;
    env.vars["KVARN_COM" + std::to_string(c.port)] = c.value;
    try {
      pc::openComPort(c.port, 0, 3, pc::Settings::read(env));
      ADD_FAILURE() << "opened";
    } catch (const pc::DosError& e) {
      EXPECT_EQ(e.number(), pc::err::DeviceUnavailable);
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// The keywords in any case, blanks around the value trimmed, as the door's
// other settings take theirs; a path keeps its case.
TEST(ComPortSettings, KeywordsInAnyCaseAndBlanksTrimmed) {
  const std::pair<const char*, const char*> cases[] = {
      {"stdio", "stdio"},
      {"STDIO", "stdio"},
      {" Stdio\t", "stdio"},
      {"FD:5", "fd:5"},
      {" fd:12 ", "fd:12"},
      {"", ""},
      {"   ", ""},
      {" /dev/ttyUSB0 ", "/dev/ttyUSB0"},
      {"/dev/TTYs1", "/dev/TTYs1"},
  };
  for (const auto& [value, taken] : cases) {
    SCOPED_TRACE(std::string("'") + value + "'");
    pc::FakeEnv env;
    env.vars["KVARN_COM2"] = value;
    EXPECT_EQ(pc::Settings::read(env).comValue(2), taken);
  }
  pc::FakeEnv unset;
  EXPECT_EQ(pc::Settings::read(unset).comValue(1), "");
}

TEST(ComPortSettings, PortOutsideOneToFour) {
  pc::FakeEnv env;
  for (int port : {0, 5, -1}) {
    try {
      pc::openComPort(port, 0, 3, pc::Settings::read(env));
      ADD_FAILURE() << port;
    } catch (const pc::DosError& e) {
      EXPECT_EQ(e.number(), pc::err::DeviceUnavailable);
      EXPECT_NE(std::string(e.what()).find("COM" + std::to_string(port)), std::string::npos);
    }
  }
}

TEST(ComPortSettings, UnsetMeansTheUsualDevice) {
  if (::access("/dev/ttyS3", F_OK) == 0)
    GTEST_SKIP() << "a real /dev/ttyS3 is not touched by tests";
  pc::FakeEnv env;
  try {
    pc::openComPort(4, 0, 3, pc::Settings::read(env));
    ADD_FAILURE() << "opened";
  } catch (const pc::DosError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("KVARN_COM4=/dev/ttyS3: ", 0), 0u) << e.what();
  }
}

}  // namespace
