// Starts that serve nobody, on the real door without a console as a board
// runs it: each ends with an ordinary exit code and one `kvarn:` line on
// stderr that says what to fix, the same reason in LINTEL.ERR, and no
// caller's screen to wait for.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

using kvtest::DoorDir;
using kvtest::DoorSys;

DoorSys remoteCaller() {
  DoorSys d = DoorSys::remote(1);
  d.line(44) = kvtest::clockMinutesAgo(0);
  return d;
}

// An inherited socket whose other end is already gone: the descriptor
// number, open in the door; closed again by the test.
struct ShutSocket {
  int fd = -1;
  ShutSocket() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    ::close(pair[1]);
    fd = pair[0];
  }
  ~ShutSocket() {
    if (fd >= 0) ::close(fd);
  }
};

struct Start {
  const char* how;
  std::function<void(const DoorDir&)> files;  // the door directory's files
  std::string com1;                           // KVARN_COM1 ("" unset); {fd} is the shut socket
  std::string says;  // stderr after "kvarn: ", whole; {dir} the door directory, {fd} the socket
};

std::string filled(std::string s, const std::string& dir, int fd) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{dir}", dir},
                            std::pair<std::string, std::string>{"{fd}", std::to_string(fd)}})
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
  return s;
}

class FaultsStart : public kvtest::RealDoorTest {};

TEST_F(FaultsStart, EachSaysWhyInOneLineOnStderr) {
  const auto standard = [](const DoorDir& d) { d.writeDoor(remoteCaller()); };
  const std::string closed =
      ": the caller's line was closed (end of file or hang-up) before the visit began, nobody "
      "served";
  const std::string forms =
      "KVARN_COM1 takes a device path (default /dev/ttyS0), stdio or fd:N: Device unavailable "
      "(error 68)";
  const Start starts[] = {
      {"stdio at end of file", standard, "stdio", "KVARN_COM1=stdio" + closed},
      {"a socket already shut", standard, "fd:{fd}", "KVARN_COM1=fd:{fd}" + closed},
      {"STDIO in capitals, blanks around it", standard, " STDIO\t", "KVARN_COM1=stdio" + closed},
      {"FD:N in capitals", standard, "FD:{fd}", "KVARN_COM1=fd:{fd}" + closed},
      {"a value that is no keyword and no device", standard, "bogus",
       "KVARN_COM1=bogus: no such device; " + forms},
      {"a plain file for a device", standard, "{dir}/DOOR.SYS",
       "KVARN_COM1={dir}/DOOR.SYS: not a device; " + forms},
      {"a configuration of two lines",
       [](const DoorDir& d) {
         d.write("KVARN.CFG", "DOOR.SYS\r\nTest BBS\r\n");
         d.write("DOOR.SYS", remoteCaller().text());
       },
       "stdio", "./KVARN.CFG: line 3 is missing (the file has 2 lines): Input Past End (error 62)"},
      {"a DOOR.SYS of three lines",
       [](const DoorDir& d) {
         d.write("KVARN.CFG", kvtest::kvarnConfig(d / "DOOR.SYS", "Test BBS"));
         d.write("DOOR.SYS", "COM1:\r\n19200\r\n8\r\n");
       },
       "stdio",
       "{dir}/DOOR.SYS: line 4 is missing (the file has 3 lines): Input Past End (error 62)"},
  };
  for (const Start& s : starts) {
    SCOPED_TRACE(s.how);
    DoorDir dir;
    s.files(dir);
    ShutSocket socket;
    ASSERT_GE(socket.fd, 0);
    std::map<std::string, std::string> env;
    if (!s.com1.empty()) env["KVARN_COM1"] = filled(s.com1, dir.path(), socket.fd);
    kvtest::ChildSetup apart;
    apart.stderrApart = true;
    // stdin /dev/null, no terminal: no console, as under a board.
    kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(), env, apart);
    auto code = door.waitExit();
    ASSERT_TRUE(code) << "still running";
    EXPECT_EQ(*code, 0);
    const std::string says = filled(s.says, dir.path(), socket.fd);
    EXPECT_EQ(door.errors(), "kvarn: " + says + "\n");
    EXPECT_EQ(door.output(), "") << "a headless door drew something on stdout";
    const auto log = dir.lines("LINTEL.ERR");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find(says), std::string::npos) << log.back();
    EXPECT_FALSE(dir.exists("NODEIN.NOW")) << "a start that served nobody took the visit";
  }
}

}  // namespace
