// A hostile telnet caller on the real door: a subnegotiation that runs past
// libtelnet's 16 KiB buffer, or one that never ends. Its bytes used to spill
// into typed keys (the G after 17,000 bytes of terminal type logged the
// caller off); now none of it reaches the door, which answers the caller
// as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/e2e.h"
#include "support/telnetclient.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;

class TelnetAbuse : public kvtest::RealDoorTest {};

// Writes all of `bytes` to the caller's end of the socket, as a client
// that speaks past its telnet library would.
void sendRaw(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << "the door stopped reading";
    done += static_cast<size_t>(n);
  }
}

TEST_F(TelnetAbuse, AnOverLongSubnegotiationNeverBecomesKeys) {
  const std::string IAC = "\xff", SB = "\xfa", SE = "\xf0", TTYPE = "\x18";
  const std::string IS(1, '\0');
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"a terminal type of 17,000 bytes ending in G",
       IAC + SB + TTYPE + IS + std::string(17'000, 'y') + "G" + IAC + SE},
      {"20 MB of one that ends only then",
       IAC + SB + TTYPE + IS + std::string(20 << 20, 'G') + IAC + SE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(::fcntl(sv[0], F_SETFD, FD_CLOEXEC), 0);
    DoorDir dir;
    kvtest::writeRawSocketDoor(dir, sv[1]);
    CallerScreen screen;
    kvtest::TelnetClient client(sv[0], screen.device());
    ASSERT_TRUE(client.ok());
    kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(),
                             {{"KVARN_TELNET", "yes"}});
    ::close(sv[1]);
    ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue"))
        << kvtest::visitReport(screen, door, dir);
    screen.type("\r");
    ASSERT_TRUE(screen.waitFor("Command >")) << kvtest::visitReport(screen, door, dir);
    ASSERT_NO_FATAL_FAILURE(sendRaw(sv[0], c.bytes));
    // What a leak would have done (G: log off) has had its time.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(door.running()) << kvtest::visitReport(screen, door, dir);
    screen.type("q");
    auto code = door.waitExit();
    ASSERT_TRUE(code) << kvtest::visitReport(screen, door, dir);
    EXPECT_EQ(*code, 0) << "logged off by the subnegotiation's bytes";
    EXPECT_EQ(screen.text().find("Minutes Used"), std::string::npos)
        << kvtest::visitReport(screen, door, dir);
    ::close(sv[0]);
  }
}

}  // namespace
