// Telnet on a socket a board hands the door, with the real door: a caller's
// telnet client (libtelnet, as a client would answer) relayed to a terminal
// emulator. On WWIV's raw-socket doors (DOOR32.SYS comm type 0, the socket on
// line 2) with KVARN_TELNET=yes the door negotiates, and before it hands the
// socket back it turns off what it turned on and takes in the answers; on a
// board's relay (comm type 2: ENiGMA½'s io: socket) it starts nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/e2e.h"
#include "support/telnetclient.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;

using kvtest::TelnetClient;

// What waits unread on a descriptor: what the board would read next.
std::string unread(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

class BoardTelnet : public kvtest::RealDoorTest {};

TEST_F(BoardTelnet, ARawSocketIsHandedBackWithWhatTheDoorTurnedOnOff) {
  for (const char* end : {"q", "g"}) {
    SCOPED_TRACE(end);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(::fcntl(sv[0], F_SETFD, FD_CLOEXEC), 0);
    // The board keeps its own copy of the socket: it reads it after the door.
    const int board = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(board, 0);
    DoorDir dir;
    kvtest::writeRawSocketDoor(dir, sv[1]);
    CallerScreen screen;
    TelnetClient client(sv[0], screen.device());
    ASSERT_TRUE(client.ok());
    kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(),
                             {{"KVARN_TELNET", "yes"}});
    ::close(sv[1]);

    ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue"))
        << kvtest::visitReport(screen, door, dir);
    EXPECT_TRUE(client.nawsOn) << "the door asked for the window size";
    screen.type("\r");
    ASSERT_TRUE(screen.waitFor("Command >")) << kvtest::visitReport(screen, door, dir);
    screen.type(end);
    auto code = door.waitExit();
    ASSERT_TRUE(code) << kvtest::visitReport(screen, door, dir);
    EXPECT_EQ(*code, std::string(end) == "g" ? 62 : 0) << kvtest::visitReport(screen, door, dir);
    if (std::string(end) == "q") {
      // The socket goes back to the board as it was before the door.
      EXPECT_TRUE(
          kvtest::within(kvtest::kE2eTimeoutMs, [&] { return client.nawsTurnedOff.load(); }));
      EXPECT_FALSE(client.nawsOn);
      EXPECT_FALSE(client.binaryOn);
      // The client's answers were the door's to take in.
      EXPECT_EQ(unread(board), "");
    }
    ::close(board);
    ::close(sv[0]);
  }
}

// A board that relays its own telnet session to the door's socket (comm
// type 2) shows a negotiation as text: the door starts none.
TEST_F(BoardTelnet, ABoardsRelayGetsNoNegotiationOfTheDoorsOwn) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(::fcntl(sv[0], F_SETFD, FD_CLOEXEC), 0);
  DoorDir dir;
  dir.write("KVARN.CFG", kvtest::kvarnConfig("DOOR32.SYS", "Test BBS"));
  dir.write("DOOR32.SYS", "2\n" + std::to_string(sv[1]) +
                              "\n38400\nENiGMA 1/2 BBS\n3\nJohn Doe\nJD\n30\n546\n1\n1\n");
  CallerScreen screen;
  TelnetClient client(sv[0], screen.device());
  ASSERT_TRUE(client.ok());
  kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(), {});
  ::close(sv[1]);
  ASSERT_NO_FATAL_FAILURE(kvtest::menuThen(screen, door, dir, "q", 0));
  EXPECT_EQ(client.commandsSeen, 0) << "no telnet command from the door";
  EXPECT_EQ(screen.text().find("\xfb"), std::string::npos)
      << kvtest::visitReport(screen, door, dir);
  ::close(sv[0]);
}

}  // namespace
