// A caller on a TCP socket the board handed over (fd:N) goes, or the board
// signals the door, while a large ANSI screen is going out and the caller
// has stopped reading: the door ends on the carrier-lost road as on a
// pseudo-terminal, telnet on or off. The screen's slices leave from the
// door's own bytes and a taken write stands for a carrier check, so these
// are the roads that must still find the end.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/e2e.h"
#include "support/tcppair.h"

namespace {

using kvtest::DoorDir;
using kvtest::DoorSys;

enum class Way { CallerCloses, Sighup };

struct Case {
  const char* name;
  Way way;
  const char* telnet;
};

// Reads what the door sends until `what` came, answering every cursor
// request alike (the ANSI test and the character-set probe: a CP437
// terminal); false when it did not come.
bool readUntil(int fd, const std::string& what, std::string& got) {
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kvtest::kE2eTimeoutMs);
  size_t answered = 0;
  while (got.find(what) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
    for (size_t at; (at = got.find("\x1b[6n", answered)) != std::string::npos;) {
      ::send(fd, "\x1b[24;80R", 8, MSG_NOSIGNAL);
      answered = at + 4;
    }
  }
  return true;
}

class FaultsSocket : public kvtest::RealDoorTest, public ::testing::WithParamInterface<Case> {};

TEST_P(FaultsSocket, ALargeScreenEndsOnTheCarrierLostRoad) {
  const Case c = GetParam();
  // The board's socket sends from a small buffer, so a screen of a few MB
  // is still going out when the caller stops reading.
  kvtest::TcpPair line(16 * 1024);
  ASSERT_GE(line.door, 0);
  DoorDir dir;
  DoorSys sys = DoorSys::remote(1);
  sys.line(44) = kvtest::clockMinutesAgo(0);
  dir.writeDoor(sys);
  std::string screen = "\x1b[s\x1b[2J\x1b[1;1HLarge screen\r\n";
  const std::string row(3000, '\xdb');
  for (int i = 0; i < 1500; ++i) screen += "\x1b[1;3" + std::to_string(i % 8) + "m" + row + "\r\n";
  dir.write("MAINMENU.ANS", screen);

  kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(),
                           {{"KVARN_COM1", "fd:" + std::to_string(line.door)},
                            {"KVARN_TELNET", c.telnet},
                            {"KVARN_CONSOLE", "none"}});
  ::close(line.door);
  line.door = -1;

  std::string got;
  ASSERT_TRUE(readUntil(line.caller, "> to Continue", got)) << got << door.output();
  ::send(line.caller, "\r", 1, MSG_NOSIGNAL);
  // The caller reads the start of the screen, then no more.
  ASSERT_TRUE(readUntil(line.caller, "Large screen", got)) << door.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(door.running()) << "the screen went out whole before the caller stopped reading";

  switch (c.way) {
    case Way::CallerCloses:
      ::close(line.caller);
      line.caller = -1;
      break;
    case Way::Sighup: door.signal(SIGHUP); break;
  }
  auto code = door.waitExit();
  ASSERT_TRUE(code) << "the door did not end" << door.output();
  EXPECT_EQ(*code, 0) << door.output();
  auto log = dir.lines("KVDOOR.LOG");
  ASSERT_EQ(log.size(), 2u) << dir.read("KVDOOR.LOG");
  EXPECT_NE(
      log[1].find(c.way == Way::Sighup ? " Hung Up in Door at " : " Lost Carrier in Door at "),
      std::string::npos)
      << log[1];
  EXPECT_FALSE(dir.exists("LINTEL.ERR")) << dir.read("LINTEL.ERR");
  EXPECT_EQ(kvtest::doorSysDefect(dir.read("DOOR.SYS")), "");
  EXPECT_TRUE(door.sessionProcesses().empty()) << "left running after the door ended";
}

const Case kCases[] = {
    {"CallerClosesTelnetOff", Way::CallerCloses, "no"},
    {"CallerClosesTelnetOn", Way::CallerCloses, "yes"},
    {"SighupTelnetOn", Way::Sighup, "yes"},
};

INSTANTIATE_TEST_SUITE_P(OnASocket, FaultsSocket, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

}  // namespace
