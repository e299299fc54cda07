// The telnet protocol over the caller's line: what the door offers, what of
// the client's bytes reaches it, and what goes out.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/comport.h"
#include "pc/telnet.h"
#include "support/fakes.h"

namespace {

const std::string IAC = "\xff";
const std::string WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
const std::string SB = "\xfa", SE = "\xf0";
const std::string ECHO = "\x01", SGA = "\x03", BINARY = std::string(1, '\0');
const std::string TTYPE = "\x18", NAWS = "\x1f";
const std::string NUL = std::string(1, '\0');

class Telnet : public ::testing::Test {
 protected:
  explicit Telnet(bool negotiate = true) {
    auto fake = std::make_unique<pc::FakeComPort>(clock);
    line = fake.get();
    telnet = std::make_unique<pc::TelnetLine>(std::move(fake), negotiate);
  }

  // The client's bytes arrive; what the door reads of them.
  std::string receive(const std::vector<std::string>& chunks) {
    for (const auto& c : chunks) {
      clock.advance(10);
      line->arriveAt(clock.monotonicMs(), c);
      telnet->pump();
    }
    std::string got;
    while (telnet->available() > 0) got += static_cast<char>(telnet->read());
    return got;
  }
  // What went out on the line since the last call.
  std::string out() {
    telnet->flush();
    std::string s = line->sent.substr(seen);
    seen = line->sent.size();
    return s;
  }

  pc::FakeClock clock{{1994, 12, 21, 14, 2, 33, 0}};
  pc::FakeComPort* line = nullptr;
  std::unique_ptr<pc::TelnetLine> telnet;
  size_t seen = 0;
};

TEST_F(Telnet, TheStartAsksForCharacterModeWithTheDoorsEcho) {
  EXPECT_EQ(out(), IAC + WILL + ECHO + IAC + WILL + SGA + IAC + DO + SGA + IAC + WILL + BINARY +
                       IAC + DO + BINARY + IAC + DO + NAWS + IAC + DO + TTYPE);
}

struct InputCase {
  const char* what;
  std::vector<std::string> chunks;
  std::string door;  // what the door reads
};

TEST_F(Telnet, OnlyTheCallersDataReachesTheDoor) {
  const InputCase cases[] = {
      {"text", {"G"}, "G"},
      {"a window size whose width is G",
       {IAC + SB + NAWS + NUL + "G" + NUL + "\x18" + IAC + SE},
       ""},
      {"a terminal type", {IAC + SB + TTYPE + NUL + "ANSI" + IAC + SE}, ""},
      {"answers around a key", {IAC + DO + ECHO + "q" + IAC + WILL + SGA}, "q"},
      {"an escaped 0xFF",
       {"a" + IAC + IAC + "b"},
       "a\xff"
       "b"},
      {"Enter as CR NUL", {"a\r" + NUL + "b"}, "a\rb"},
      {"Enter as CR LF", {"a\r\nb"}, "a\rb"},
      {"three Enters", {"\r\r\n\r" + NUL}, "\r\r\r"},
      {"CR and LF in two reads", {"\r", "\n", "x"}, "\rx"},
      {"a lone LF", {"\n"}, "\n"},
      {"a subnegotiation in pieces",
       {IAC + SB + NAWS + NUL, "P" + NUL, "\x18" + IAC, SE + "k"},
       "k"},
      {"commands", {IAC + "\xf1" + IAC + "\xf9" + IAC + "\xf6" + "z"}, "z"},  // NOP, GA, AYT
      {"an IAC at the end of a read",
       {"a" + IAC, SB + NAWS + NUL + "P" + NUL + "\x18" + IAC + SE + "b"},
       "ab"},
      {"an escaped 0xFF across two reads",
       {"a" + IAC, IAC + "b"},
       "a\xff"
       "b"},
      {"a negotiation for option 255", {IAC + WILL + IAC + "c"}, "c"},
      {"a subnegotiation ended by another command",
       {IAC + SB + TTYPE + "x" + IAC + DO + ECHO + "d"},
       "d"},
      // Past libtelnet's 16 KiB buffer its rest became typed keys ("G"
      // logged the caller off).
      {"a terminal type of 17,000 bytes",
       {IAC + SB + TTYPE + NUL + std::string(17'000, 'y') + "G" + IAC + SE + "e"},
       "e"},
      {"an over-long one in pieces, with an escaped 0xFF",
       {IAC + SB + TTYPE + NUL + std::string(5'000, 'y'), IAC + IAC + std::string(5'000, 'G'),
        "\x18" + IAC, SE + "f"},
       "f"},
      {"an over-long one ended by another command",
       {IAC + SB + TTYPE + std::string(3'000, 'G') + IAC + DO + ECHO + "g"},
       "g"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(receive(c.chunks), c.door);
  }
}

// 20 MB of subnegotiation that never ends: none of it reaches the door, the
// protocol holds no more than a short one's worth, and once it ends the
// caller's keys and reports are read again.
TEST_F(Telnet, ASubnegotiationThatNeverEndsIsDroppedInBoundedMemory) {
  EXPECT_EQ(receive({IAC + SB + NAWS}), "");
  const std::string mb(1 << 20, 'G');
  for (int i = 0; i < 20; ++i) ASSERT_EQ(receive({mb}), "") << "megabyte " << i;
  EXPECT_EQ(telnet->windowCols(), 0);
  EXPECT_EQ(receive({IAC + SE + "h"}), "h");
  receive({IAC + SB + NAWS + NUL + "P" + NUL + "\x18" + IAC + SE});
  EXPECT_EQ(telnet->windowCols(), 80);
  EXPECT_EQ(telnet->windowRows(), 24);
}

// A file transfer's bytes: CR NUL and CR LF come in as sent, 0xFF is still
// doubled out and undoubled in, commands still go; Enter folds again after.
TEST_F(Telnet, BinaryKeepsCrAndStillEscapesIac) {
  out();
  telnet->setBinary(true);
  EXPECT_EQ(receive({"a\r" + NUL + "b\r\nc" + IAC + IAC + IAC + DO + ECHO + "d"}),
            "a\r" + NUL + "b\r\nc\xff" + "d");
  telnet->send("x\xffy");
  EXPECT_EQ(out(), "x" + IAC + IAC + "y");
  telnet->setBinary(false);
  EXPECT_EQ(receive({"e\r" + NUL}), "e\r");
}

TEST_F(Telnet, TheWindowSizeAndTerminalTypeAreKept) {
  receive({IAC + WILL + NAWS + IAC + SB + NAWS + NUL + "G" + NUL + "\x18" + IAC + SE});
  EXPECT_EQ(telnet->windowCols(), 71);
  EXPECT_EQ(telnet->windowRows(), 24);
  out();
  receive({IAC + WILL + TTYPE});
  EXPECT_EQ(out(), IAC + SB + TTYPE + "\x01" + IAC + SE) << "asks for the type once allowed";
  receive({IAC + SB + TTYPE + NUL + "XTERM-256COLOR" + IAC + SE});
  EXPECT_EQ(telnet->terminalType(), "XTERM-256COLOR");
}

TEST_F(Telnet, WhatTheDoorDoesNotNeedIsRefused) {
  out();
  receive({IAC + DO + "\x22"});  // LINEMODE
  EXPECT_EQ(out(), IAC + WONT + "\x22");
  receive({IAC + WILL + "\x27"});  // NEW-ENVIRON
  EXPECT_EQ(out(), IAC + DONT + "\x27");
  receive({IAC + WILL + ECHO});  // the client may not echo: the door does
  EXPECT_EQ(out(), IAC + DONT + ECHO);
}

TEST_F(Telnet, OutputDoublesIac) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a" + IAC + "b\r\n", "a" + IAC + IAC + "b\r\n"},
      {IAC + "first", IAC + IAC + "first"},
      {"last" + IAC, "last" + IAC + IAC},
      {IAC + IAC + "x" + IAC, IAC + IAC + IAC + IAC + "x" + IAC + IAC},
      {"\xfe\xdb\x1b[1;31m plain", "\xfe\xdb\x1b[1;31m plain"},
      {"", ""},
  };
  out();
  for (const Case& c : cases) {
    telnet->send(c.in);
    EXPECT_EQ(out(), c.out) << c.in;
  }
}

TEST_F(Telnet, DiscardingInputStillAnswersTheClient) {
  out();
  clock.advance(10);
  line->arriveAt(clock.monotonicMs(), "junk" + IAC + WILL + TTYPE);
  telnet->discardInput();
  EXPECT_EQ(telnet->available(), 0);
  EXPECT_EQ(out(), IAC + SB + TTYPE + "\x01" + IAC + SE);
}

TEST_F(Telnet, ALineReopenedUnderItKeepsTheProtocol) {
  out();
  receive({IAC + WILL + SGA + IAC + DO + ECHO});
  auto old = telnet->detachLine();
  EXPECT_FALSE(telnet->hasLine());
  EXPECT_EQ(telnet->waitFd(), -1);
  telnet->send("lost");  // nowhere to go, and no harm
  auto again = std::make_unique<pc::FakeComPort>(clock);
  line = again.get();
  seen = 0;
  telnet->attachLine(std::move(again));
  EXPECT_EQ(out(), "") << "nothing offered twice";
  EXPECT_EQ(receive({IAC + SB + NAWS + NUL + "P" + NUL + "\x18" + IAC + SE + "x"}), "x");
}

// Handing the line back: what the door asked for and the client agreed to
// goes off again (the board after it typed the window-size reports in as
// keys); echo and go-ahead stay, as every board wants them.
TEST_F(Telnet, HandingBackTurnsOffWhatTheDoorTurnedOn) {
  out();
  receive({IAC + DO + ECHO + IAC + DO + SGA + IAC + WILL + SGA + IAC + DO + BINARY + IAC + WILL +
           BINARY + IAC + WILL + NAWS + IAC + WONT + TTYPE});
  out();
  telnet->handBack();
  EXPECT_EQ(out(), IAC + DONT + NAWS + IAC + DONT + BINARY + IAC + WONT + BINARY);
  telnet->handBack();
  EXPECT_EQ(out(), "") << "once";
}

TEST_F(Telnet, HandingBackWhatTheClientRefusedSendsNothing) {
  out();
  receive({IAC + WONT + NAWS + IAC + WONT + TTYPE + IAC + WONT + BINARY + IAC + DONT + BINARY});
  out();
  telnet->handBack();
  EXPECT_EQ(out(), "");
}

// On a board's socket (DOOR32.SYS comm type 2) the board negotiated before
// the door started, and a relay may show the door's offers as text: the
// door starts nothing, answers what the far end asks, and turns nothing off.
class TelnetOnABoardsSocket : public Telnet {
 protected:
  TelnetOnABoardsSocket() : Telnet(false) {}
};

TEST_F(TelnetOnABoardsSocket, StartsNothingAndAnswersWhatIsAsked) {
  EXPECT_EQ(out(), "");
  EXPECT_EQ(receive({"a" + IAC + DO + ECHO + "b" + IAC + WILL + NAWS}), "ab");
  EXPECT_EQ(out(), IAC + WILL + ECHO + IAC + DO + NAWS);
  receive({IAC + DO + "\x22"});
  EXPECT_EQ(out(), IAC + WONT + "\x22");
  telnet->send("x" + IAC);
  EXPECT_EQ(out(), "x" + IAC + IAC);
  telnet->handBack();
  EXPECT_EQ(out(), "") << "what the far end turned on is the far end's";
}

TEST(TelnetWanted, TheSettingThenTheDropFile) {
  struct Case {
    const char* setting;
    pc::LineKind kind;
    int door32;
    bool telnet;
  };
  const Case cases[] = {
      {"", pc::LineKind::Socket, -1, false},   {"", pc::LineKind::Socket, 2, true},
      {"", pc::LineKind::Socket, 1, false},    {"", pc::LineKind::Stream, 2, false},
      {"", pc::LineKind::Terminal, 2, false},  {"yes", pc::LineKind::Socket, -1, true},
      {"YES", pc::LineKind::Stream, -1, true}, {"yes", pc::LineKind::Terminal, 0, true},
      {"no", pc::LineKind::Socket, 2, false},  {"No", pc::LineKind::Socket, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.door32));
    EXPECT_EQ(pc::telnetWanted(c.setting, c.kind, c.door32), c.telnet);
  }
  for (const char* ok : {"", "yes", "no", "Yes", "NO"}) EXPECT_TRUE(pc::telnetSettingValid(ok));
  // Only yes negotiates; a DOOR32.SYS socket is filtered and answered.
  for (auto [setting, negotiates] : std::initializer_list<std::pair<const char*, bool>>{
           {"yes", true}, {"YES", true}, {"", false}, {"no", false}})
    EXPECT_EQ(pc::telnetNegotiates(setting), negotiates) << setting;
  for (const char* bad : {"y", "true", "1", "on", " yes"})
    EXPECT_FALSE(pc::telnetSettingValid(bad));
}

}  // namespace
