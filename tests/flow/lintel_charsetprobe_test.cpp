// The ANSI test's character-set probe (KVARN_CHARSET auto): one UTF-8 box
// character and a second cursor-position request tell a UTF-8 terminal
// (one column) from a CP437 one (three).
#include <gtest/gtest.h>

#include <string>

#include "flow/lintel.h"
#include "flow/lintel_fixtures.h"
#include "pc/error.h"
#include "run/serial.h"
#include "support/fakes.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;

// A caller's terminal that only counts columns: a UTF-8 one a character
// per column, a CP437 one a byte per column, an 8-bit Latin-1 one a byte per
// column but 0x80-0x9F, its C1 controls. It answers ESC[6n after 100 ms
// (`answers` of them, -1 = all) and follows ESC[r;cH.
struct Terminal {
  bool utf8 = false;
  bool c1Controls = false;
  int answers = -1;
  int row = 1, col = 1;
  void attach(Rig& rig) {
    rig.line.onSend = [this, &rig](pc::FakeComPort& l, std::string_view chunk) {
      for (size_t i = 0; i < chunk.size(); ++i) {
        const auto b = static_cast<unsigned char>(chunk[i]);
        if (b == 0x1B && i + 1 < chunk.size() && chunk[i + 1] == '[') {
          size_t end = i + 2;
          while (end < chunk.size() && !(chunk[end] >= 0x40 && chunk[end] <= 0x7E)) ++end;
          const std::string params(chunk.substr(i + 2, end - i - 2));
          const char final = end < chunk.size() ? chunk[end] : 0;
          if (final == 'n' && params == "6" && answers != 0) {
            if (answers > 0) --answers;
            l.arriveAt(rig.at(100),
                       "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "R");
          } else if (final == 'H') {
            row = std::stoi(params.substr(0, params.find(';')));
            col = std::stoi(params.substr(params.find(';') + 1));
          }
          i = end;
        } else if (b >= 0x20 && (!utf8 || (b & 0xC0) != 0x80) &&
                   !(c1Controls && b >= 0x80 && b <= 0x9F)) {
          ++col;
        }
      }
    };
  }
};

// A remote caller on a line opened as the door opens it, with the settings given.
kv::Door& opened(Rig& rig, const char* charset = nullptr) {
  if (charset) rig.setEnv("KVARN_CHARSET", charset);
  kv::Door& d = lintest::remote(rig);
  kv::CLOSECOM(d);
  kv::OPENCOM(d, 1);
  d.cs.AnsiDetected = 0;
  rig.line.sent.clear();
  return d;
}

// What the caller gets for the door's CP437 box corner after the test.
std::string corner(Rig& rig, kv::Door& d) {
  const size_t before = lintest::sent(rig).size();
  kv::SENDCOM(d, "\xC9");
  return lintest::sent(rig).substr(before);
}

const std::string kProbe = " \x1b[6n\xC3\xA9\x1b[6n\x1b[1;2H\x1b[K";

TEST(CharsetProbe, AUtf8TerminalGetsUtf8) {
  Rig rig;
  Terminal t{.utf8 = true};
  t.attach(rig);
  kv::Door& d = opened(rig);
  kv::ANSITEST(d);
  EXPECT_EQ(d.cs.AnsiDetected, -1);
  EXPECT_EQ(lintest::sent(rig), kProbe);
  EXPECT_EQ(t.col, 2) << "the probe is erased and the cursor back";
  EXPECT_FALSE(kv::charsetUndecided(d));
  EXPECT_EQ(corner(rig, d), "╔");
  EXPECT_EQ(kv::COMWAITING(d), 0) << "no answer is left to be read as typing";
}

// A CP437 terminal, and an 8-bit Latin-1 one (0x80-0x9F are controls to
// it), are no UTF-8 ones: the probe leaves them two columns on, and they
// keep the CP437 road. No byte of the probe is a control to either.
TEST(CharsetProbe, ACp437OrLatin1TerminalKeepsCp437) {
  for (bool latin1 : {false, true}) {
    SCOPED_TRACE(latin1 ? "Latin-1" : "CP437");
    Rig rig;
    Terminal t{.c1Controls = latin1};
    t.attach(rig);
    kv::Door& d = opened(rig);
    kv::ANSITEST(d);
    EXPECT_EQ(lintest::sent(rig), kProbe);
    EXPECT_EQ(t.col, 2);
    for (unsigned char b : lintest::sent(rig)) EXPECT_FALSE(b >= 0x80 && b <= 0x9F) << int(b);
    EXPECT_FALSE(kv::charsetUndecided(d));
    EXPECT_EQ(corner(rig, d), "\xC9");
  }
}

TEST(CharsetProbe, NoSecondAnswerOrAnOddOneIsCp437) {
  struct Case {
    const char* what;
    int answers;
    const char* fixedAnswer;  // answers every request the same, when set
  };
  for (const Case& c :
       {Case{"one answer only", 1, nullptr}, Case{"always the same place", -1, "\x1b[12;40R"},
        Case{"no row and column", -1, "\x1b[R"}}) {
    SCOPED_TRACE(c.what);
    Rig rig;
    Terminal t{.utf8 = true, .answers = c.answers};
    t.attach(rig);
    if (c.fixedAnswer) {
      rig.line.onSend = [&](pc::FakeComPort& l, std::string_view chunk) {
        if (chunk.find("\x1b[6n") != std::string_view::npos) l.arriveAt(rig.at(100), c.fixedAnswer);
      };
    }
    kv::Door& d = opened(rig);
    const int64_t start = rig.clock.monotonicMs();
    kv::ANSITEST(d);
    EXPECT_EQ(d.cs.AnsiDetected, -1);
    EXPECT_FALSE(kv::charsetUndecided(d));
    EXPECT_EQ(corner(rig, d), "\xC9");
    if (c.answers == 1) {
      EXPECT_GE(lintest::elapsedMs(rig, start), 1900) << "waited for it";
    }
  }
}

TEST(CharsetProbe, TheSettingDecidesWithoutAProbe) {
  for (const char* setting : {"cp437", "utf8"}) {
    SCOPED_TRACE(setting);
    Rig rig;
    Terminal t{.utf8 = true};
    t.attach(rig);
    kv::Door& d = opened(rig, setting);
    kv::ANSITEST(d);
    EXPECT_EQ(lintest::sent(rig), " \x1b[6n") << "the ANSI test as ever";
    EXPECT_EQ(corner(rig, d), std::string(setting) == "utf8" ? "╔" : "\xC9");
  }
}

TEST(CharsetProbe, NoAnsiNoProbe) {
  Rig rig;
  kv::Door& d = opened(rig);
  kv::ANSITEST(d);
  EXPECT_EQ(d.cs.AnsiDetected, 0);
  EXPECT_EQ(lintest::sent(rig), " \x1b[6n");
  EXPECT_EQ(corner(rig, d), "\xC9");
}

TEST(CharsetProbe, TheDecisionLivesThroughAReopen) {
  Rig rig;
  Terminal t{.utf8 = true};
  t.attach(rig);
  kv::Door& d = opened(rig);
  kv::ANSITEST(d);
  kv::CLOSECOM(d);
  kv::OPENCOM(d, 1);
  EXPECT_FALSE(kv::charsetUndecided(d));
  EXPECT_EQ(corner(rig, d), "╔");
}

TEST(CharsetSetting, AValueItDoesNotKnowIsAnErrorNamingIt) {
  Rig rig;
  rig.setEnv("KVARN_CHARSET", "utf-8");
  try {
    kv::OPENCOM(*rig.door, 1);
    ADD_FAILURE() << "opened";
  } catch (const pc::DosError& e) {
    EXPECT_EQ(e.number(), pc::err::DeviceUnavailable);
    EXPECT_STREQ(e.what(), "KVARN_CHARSET=utf-8: not cp437, utf8 or auto");
  }
  EXPECT_EQ(rig.opens, 0);
}

}  // namespace
