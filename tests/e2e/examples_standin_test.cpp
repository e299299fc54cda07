// The demo's stand-in modules (examples/demo/MODULE*.EXE) on a caller's
// line: they talk where the caller is, with CR LF line ends, take Enter as
// a raw line sends it, and start the door again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/e2e.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ExamplesStandIn, TalksOnTheCallersLineAndStartsTheDoorAgain) {
#ifndef KV_HAVE_VTERM
  GTEST_SKIP() << "libvterm is not installed";
#endif
  DoorDir dir;
  kvtest::DoorSys d = kvtest::DoorSys::remote(1);
  d.line(44) = kvtest::clockMinutesAgo(0);
  dir.writeDoor(d);
  for (const char* f : {"MODULE1.EXE", "standin.sh"})
    dir.writeScript(f, slurp(std::string(KV_SOURCE_DIR) + "/examples/demo/" + f));
  CallerScreen screen;
  // kvarn on PATH too, for a stand-in started without KVARN_DOOR.
  const std::string path = std::string(KV_BINARY_DIR) + ":" + ::getenv("PATH");
  auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen, {{"PATH", path}});
  ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue"));
  screen.type("\r");
  ASSERT_TRUE(screen.waitFor("Command >"));
  const size_t mark = screen.receivedSize();
  screen.type("l");
  ASSERT_TRUE(screen.waitFor("Press Enter to go back to Kelvarn..."));
  const std::string module = screen.received().substr(mark);
  EXPECT_NE(module.find("MODULE1 - tape listing (demo stand-in)\r\n"), std::string::npos);
  for (size_t i = module.find('\n'); i != std::string::npos; i = module.find('\n', i + 1))
    EXPECT_EQ(module[i - 1], '\r') << "a bare line feed at byte " << i;
  screen.type("\r");  // Enter as a terminal sends it on a raw line
  ASSERT_TRUE(screen.waitFor("Command >"));
  screen.type("q");
  auto code = door->waitExit();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
}

// A DOOR32.SYS visit on the board's socket: the door found the line itself
// (fd:N) and tells the module in KVARN_COM1; the stand-in talks there, not on
// stdio, and the caller gets the menu back after Enter.
TEST(ExamplesStandIn, TalksWhereTheDoorFoundTheCallerOfADoor32Visit) {
#ifndef KV_HAVE_VTERM
  GTEST_SKIP() << "libvterm is not installed";
#endif
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(::fcntl(sv[0], F_SETFD, FD_CLOEXEC), 0);
  DoorDir dir;
  dir.write("KVARN.CFG", kvtest::kvarnConfig("door32.sys", "Test BBS"));
  dir.write("door32.sys", "2\r\n" + std::to_string(sv[1]) +
                              "\r\n38400\r\nMystic BBS\r\n3\r\nJohn Doe\r\nJD\r\n30\r\n45\r\n"
                              "1\r\n1\r\n");
  for (const char* f : {"MODULE1.EXE", "standin.sh"})
    dir.writeScript(f, slurp(std::string(KV_SOURCE_DIR) + "/examples/demo/" + f));
  CallerScreen screen;
  kvtest::SocketRelay relay(sv[0], screen.device());
  ASSERT_TRUE(relay.ok());
  kvtest::DoorProcess door(kvtest::kvarnBinary(), {"KVARN.CFG"}, dir.path(),
                           {{"KVARN_DOOR", kvtest::kvarnBinary()}, {"KVARN_TELNET", "no"}});
  ::close(sv[1]);
  ASSERT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << door.output();
  screen.type("\r");
  ASSERT_TRUE(screen.waitFor("Command >")) << door.output();
  screen.type("l");
  ASSERT_TRUE(screen.waitFor("Press Enter to go back to Kelvarn...")) << door.output();
  screen.type("\r");
  ASSERT_TRUE(screen.waitFor("Command >")) << door.output();
  screen.type("q");
  auto code = door.waitExit();
  ASSERT_TRUE(code) << door.output();
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(door.output().find("MODULE1"), std::string::npos) << "nothing on stdio";
  ::close(sv[0]);
}

}  // namespace
