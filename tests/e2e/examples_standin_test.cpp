// The demo's stand-in modules (examples/demo/MODULE*.EXE) on a caller's
// line: they talk where the caller is, with CR LF line ends, take Enter as
// a raw line sends it, and start the door again.
#include <gtest/gtest.h>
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

}  // namespace
