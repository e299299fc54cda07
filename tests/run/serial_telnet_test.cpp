// Whole visits on a raw telnet line (KVARN_TELNET): the client's protocol
// bytes never act as keys, and the protocol lives through the door's idle
// re-open of the port.
#include <gtest/gtest.h>

#include <string>

#include "flow/kvarn.h"
#include "run/errors.h"
#include "run/serial.h"
#include "support/e2e.h"
#include "support/fakes.h"
#include "support/rig.h"

namespace {

const std::string IAC = "\xff", SB = "\xfa", SE = "\xf0", WILL = "\xfb", DO = "\xfd";
const std::string NUL(1, '\0');
// A window-size report whose width, 71, is the byte "G" (log off), and a
// terminal type whose name holds four menu commands.
const std::string kNaws71x24 = IAC + SB + "\x1f" + NUL + "G" + NUL + "\x18" + IAC + SE;
const std::string kTtypeAnsi = IAC + SB + "\x18" + NUL + "ANSI" + IAC + SE;
const std::string kOffers = IAC + WILL + "\x01" + IAC + WILL + "\x03" + IAC + DO + "\x03";

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

struct TelnetVisit {
  kvtest::Rig rig{pc::LocalTime{1994, 12, 21, 14, 2, 0, 0}};
  TelnetVisit() {
    rig.setEnv("KVARN_TELNET", "yes");
    rig.platform.commandLine = "KVARN.CFG";
    rig.write("KVARN.CFG", kvtest::kvarnConfig("DOOR.SYS", "Test BBS"));
    rig.write("DOOR.SYS", kvtest::DoorSys::remote().text());
    // The client's terminal answers the cursor-position request.
    rig.line.onSend = [this](pc::FakeComPort& l, std::string_view chunk) {
      if (chunk.find("\x1b[6n") != std::string_view::npos)
        l.arriveAt(rig.clock.monotonicMs() + 100, "\x1b[12;40R");
    };
  }
  int run() {
    return kvtest::runToEnd([&] { kv::KVARN(*rig.door); });
  }
};

TEST(TelnetVisit, ReportsAtTheMenuAreNoKeys) {
  TelnetVisit v;
  // The client agrees while the door starts, and reports at the menu.
  v.rig.callerTypes(50, IAC + DO + "\x01" + IAC + DO + "\x03" + IAC + WILL + "\x03");
  v.rig.callerTypes(4000, "\r" + NUL);  // Enter, as a telnet client sends it
  v.rig.callerTypes(8000, IAC + WILL + "\x1f" + kNaws71x24);
  v.rig.callerTypes(9000, IAC + WILL + "\x18");
  v.rig.callerTypes(10000, kTtypeAnsi);
  v.rig.callerTypes(12000, "q");
  EXPECT_EQ(v.run(), 0) << "Q, not a log-off";

  const std::string& sent = v.rig.line.sent;
  EXPECT_EQ(sent.rfind(kOffers, 0), 0u) << "the offers go first";
  EXPECT_NE(sent.find("Thank you for using"), std::string::npos);
  EXPECT_EQ(sent.find("Thanks for calling"), std::string::npos);
  EXPECT_EQ(count(sent, "MAIN MENU"), 1u) << "no command ran before Q";
  auto log = v.rig.read("KVDOOR.LOG");
  EXPECT_EQ(log.find("Logged Off"), std::string::npos) << log;
  EXPECT_NE(log.find("Exited Door"), std::string::npos) << log;
}

// A client that reports its terminal type but never answers the cursor
// request (tintin++): a type that names an ANSI terminal lets it in, any
// other is turned away as before.
TEST(TelnetVisit, AnAnsiTerminalTypeStandsForTheCursorAnswer) {
  for (const char* type : {"XTERM-256COLOR", "ansi", "DUMB"}) {
    SCOPED_TRACE(type);
    TelnetVisit v;
    v.rig.line.onSend = {};  // no cursor-position answer
    v.rig.callerTypes(50, IAC + WILL + "\x18");
    v.rig.callerTypes(100, IAC + SB + "\x18" + NUL + type + IAC + SE);
    v.rig.callerTypes(4000, "\r" + NUL);
    v.rig.callerTypes(8000, "q");
    EXPECT_EQ(v.run(), 0);
    const std::string& sent = v.rig.line.sent;
    const bool ansi = std::string(type) != "DUMB";
    EXPECT_EQ(sent.find("requires ANSI.SYS compatibility") == std::string::npos, ansi);
    EXPECT_EQ(count(sent, "MAIN MENU"), ansi ? 1u : 0u);
  }
}

// A window narrower than 80 columns (or shorter than 24 rows) is told once,
// on the title; one of 80x24 or more is not.
TEST(TelnetVisit, ASmallWindowIsToldOnTheTitle) {
  struct Case {
    int cols, rows;
    bool told;
  };
  for (const Case c :
       {Case{60, 25, true}, Case{80, 20, true}, Case{80, 24, false}, Case{132, 50, false}}) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    TelnetVisit v;
    const std::string naws = IAC + SB + "\x1f" + NUL + static_cast<char>(c.cols) + NUL +
                             static_cast<char>(c.rows) + IAC + SE;
    v.rig.callerTypes(50, IAC + WILL + "\x1f" + naws);
    v.rig.callerTypes(4000, "\r" + NUL);
    v.rig.callerTypes(8000, "q");
    EXPECT_EQ(v.run(), 0);
    const std::string note = "Your window is " + std::to_string(c.cols) + "x" +
                             std::to_string(c.rows) + "; the menu needs 80x24.";
    EXPECT_EQ(count(v.rig.line.sent, note), c.told ? 1u : 0u);
    if (c.told) {
      EXPECT_LT(v.rig.line.sent.find(note), v.rig.line.sent.find("Press <"));
    }
  }
}

TEST(TelnetVisit, TheIdleReopenKeepsTheProtocol) {
  TelnetVisit v;
  v.rig.callerTypes(4000, "\r\n");
  // Two minutes without a key: the door closes and re-opens the port.
  v.rig.callerTypes(125000, kNaws71x24 + "Q");
  EXPECT_EQ(v.run(), 0);
  EXPECT_GE(v.rig.opens, 2) << "the port was re-opened";
  EXPECT_EQ(count(v.rig.line.sent, kOffers), 1u) << "offered once for the visit";
  EXPECT_EQ(v.rig.read("KVDOOR.LOG").find("Logged Off"), std::string::npos);
}

TEST(TelnetVisit, OutputDoublesIac) {
  kvtest::Rig rig;
  rig.setEnv("KVARN_TELNET", "YES");
  kv::Door& d = *rig.door;
  kv::OPENCOM(d, 1);
  kv::SENDCOM(d, "\xff");
  d.com->flush();
  EXPECT_EQ(rig.line.sent.substr(rig.line.sent.size() - 2), "\xff\xff");
}

TEST(TelnetSetting, NoOrUnsetLeavesTheLineAlone) {
  for (const char* value : {"no", ""}) {
    kvtest::Rig rig;
    rig.setEnv("KVARN_TELNET", value);
    kv::Door& d = *rig.door;
    kv::OPENCOM(d, 1);
    kv::SENDCOM(d, "\xff");
    d.com->flush();
    EXPECT_EQ(rig.line.sent, "\xff") << value;
  }
}

// A DOOR32.SYS of comm type 2 on a socket is telnet unless the setting says
// no; only yes makes the door start the negotiation (the board behind such
// a socket has negotiated already).
TEST(TelnetSetting, Door32CommTypeTwoOnASocket) {
  struct Case {
    int commType;
    pc::LineKind kind;
    const char* setting;
    bool telnet;
    bool offers;
  };
  for (const Case& c : {Case{2, pc::LineKind::Socket, "", true, false},
                        Case{2, pc::LineKind::Socket, "yes", true, true},
                        Case{2, pc::LineKind::Socket, "no", false, false},
                        Case{2, pc::LineKind::Terminal, "", false, false},
                        Case{1, pc::LineKind::Socket, "", false, false},
                        Case{-1, pc::LineKind::Socket, "", false, false}}) {
    SCOPED_TRACE(std::to_string(c.commType) + " " + c.setting);
    kvtest::Rig rig;
    rig.line.lineKind = c.kind;
    rig.setEnv("KVARN_TELNET", c.setting);
    kv::Door& d = *rig.door;
    d.kept.door32.commType = c.commType;
    kv::OPENCOM(d, 1);
    d.com->flush();
    EXPECT_EQ(rig.line.sent.rfind(kOffers, 0) == 0, c.offers) << rig.line.sent;
    const size_t before = rig.line.sent.size();
    d.com->send("\xff");
    d.com->flush();
    EXPECT_EQ(rig.line.sent.substr(before), c.telnet ? "\xff\xff" : "\xff");
  }
}

TEST(TelnetSetting, AValueItDoesNotKnowIsAnErrorNamingIt) {
  kvtest::Rig rig;
  rig.setEnv("KVARN_TELNET", "true");
  try {
    kv::OPENCOM(*rig.door, 1);
    ADD_FAILURE() << "opened";
  } catch (const pc::DosError& e) {
    EXPECT_EQ(e.number(), pc::err::DeviceUnavailable);
    EXPECT_STREQ(e.what(), "KVARN_TELNET=true: not yes or no");
  }
  EXPECT_EQ(rig.opens, 0);
}

}  // namespace
