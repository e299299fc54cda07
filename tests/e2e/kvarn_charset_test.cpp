// The real door with a UTF-8 caller: a terminal emulator that decodes UTF-8
// shows the title's logo and the menu's box where a CP437 terminal shows
// them, with the default setting (the door finds the set out) and with
// KVARN_CHARSET=utf8; KVARN_CHARSET=cp437 leaves the bytes as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

using kvtest::CallerScreen;
using kvtest::DoorDir;

// The rows a caller sees on the title and on the menu, and every byte sent.
struct Seen {
  std::vector<std::string> title, menu;
  std::string received;
};

bool validUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

bool hasHighBytes(const std::vector<std::string>& rows) {
  for (const auto& r : rows)
    for (char c : r)
      if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

class KvarnCharset : public kvtest::RealDoorTest {
 protected:
  // Title, menu, Q, on a terminal that decodes UTF-8 or one that shows CP437.
  static Seen visit(bool utf8Terminal, std::map<std::string, std::string> env = {}) {
    Seen s;
    DoorDir dir;
    dir.writeDoor(kvtest::DoorSys::remote(1));
    CallerScreen screen;
    screen.takeUtf8(utf8Terminal);
    auto door = kvtest::startDoor(kvtest::kvarnBinary(), dir, screen, env);
    const auto why = [&] { return "\n" + screen.text() + "\n--- door ---\n" + door->output(); };
    EXPECT_TRUE(screen.waitFor("Press <ENTER> to Continue")) << why();
    for (int r = 1; r <= 23; ++r) s.title.push_back(screen.row(r));
    screen.type("\r");
    EXPECT_TRUE(screen.waitFor("Command >")) << why();
    for (int r = 1; r <= 23; ++r) s.menu.push_back(screen.row(r));
    screen.type("q");
    auto code = door->waitExit();
    EXPECT_TRUE(code) << why();
    if (code) {
      EXPECT_EQ(*code, 0);
    }
    EXPECT_FALSE(dir.exists("LINTEL.ERR")) << dir.read("LINTEL.ERR");
    s.received = screen.received();
    return s;
  }
};

TEST_F(KvarnCharset, AUtf8TerminalShowsWhatACp437OneShows) {
  const Seen cp437 = visit(false);
  ASSERT_TRUE(hasHighBytes(cp437.title)) << "the logo is drawn in block characters";
  ASSERT_TRUE(hasHighBytes(cp437.menu)) << "the menu is drawn in box characters";
  for (const char* setting : {"", "utf8"}) {
    SCOPED_TRACE(*setting ? setting : "unset (auto)");
    std::map<std::string, std::string> env;
    if (*setting) env["KVARN_CHARSET"] = setting;
    const Seen utf8 = visit(true, env);
    EXPECT_EQ(utf8.title, cp437.title);
    EXPECT_EQ(utf8.menu, cp437.menu);
    EXPECT_TRUE(validUtf8(utf8.received)) << "every byte the caller got is UTF-8";
  }
}

TEST_F(KvarnCharset, Cp437SentAsItIs) {
  // A board that converts for its callers: the door's bytes go unchanged,
  // so a UTF-8 terminal shows them as the CP437 road always did.
  const Seen forced = visit(true, {{"KVARN_CHARSET", "cp437"}});
  EXPECT_FALSE(validUtf8(forced.received)) << "CP437 bytes, not UTF-8";
  EXPECT_EQ(forced.received.find("\xC3\xA9"), std::string::npos) << "no probe";
}

}  // namespace
