// The door end: farewells, log-off and hang-up, exit codes, the error line,
// and the carrier-lost road.
#include <gtest/gtest.h>

#include <string>

#include "flow/lintel.h"
#include "flow/lintel_fixtures.h"
#include "run/numbers.h"
#include "support/fakes.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;
using kvtest::runToEnd;
using lintest::contains;

// Without ANSI the caller receives exactly these bytes: the lines are
// centred by blanks, (80 - L) / 2 with halves to the even neighbour.
struct PlainFarewell {
  // Goes into DoorName unchanged and counts towards the length of the thanks line.
  const char* doorName;
  // May carry blanks at its ends; the line is centred on the name without them.
  const char* board;
  // The blanks expected before the text, written out as numbers so that the test does not repeat
  // the rounding it checks.
  int thanksBlanks;
  int reloadBlanks;
};

class FarewellWithoutAnsi : public ::testing::TestWithParam<PlainFarewell> {};

TEST_P(FarewellWithoutAnsi, SendsTheCentredLinesAsPlainText) {
  const PlainFarewell& c = GetParam();
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // 0 chooses the plain road, where the farewell is placed by blanks instead of cursor positions.
  d.cs.AnsiDetected = 0;
  d.cs.DoorName = c.doorName;
  d.cs.BoardName = c.board;
  EXPECT_EQ(runToEnd([&] { kv::DOOREND(d, "Y"); }), 0);
  const std::string board = kv::trim(c.board);
  // The empty line between the two texts and the single blank after "reloads." belong to the
  // output. The whole stream is compared, so a stray colour or cursor sequence fails as well.
  const std::string expected = "\r\n" + std::string(c.thanksBlanks, ' ') + "Thank you for using " +
                               c.doorName + "\r\n" + "\r\n" + std::string(c.reloadBlanks, ' ') +
                               "Please wait while " + board + " reloads." + " " + "\r\n";
  EXPECT_EQ(lintest::sent(rig), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FarewellWithoutAnsi,
    ::testing::Values(
        // "Thank you for using Kelvarn" is 27: 53 halves to 26. The reload
        // line is 40: 20.
        PlainFarewell{"Kelvarn", "  Night Owl BBS  ", 26, 20},
        // 28 -> 26; the reload line 41 -> 39 halves to 20 (even).
        PlainFarewell{"Kelvarn2", "Night Owl BBS2", 26, 20},
        // 25 -> 55 halves to 28; the reload line 36 -> 22.
        PlainFarewell{"Kelva", "Night Owl", 28, 22},
        // Longer than 78 counts as 78: one blank.
        PlainFarewell{"A door name that is far too long to stand centred on one line",
                      "A board name that is far too long to stand centred on one line", 1, 1}));

TEST(FarewellWithAnsi, CentresByPositionInTheDoorsColours) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // The outer blanks show in the column: 13 characters make a line of 40 and column 20, while the
  // untrimmed 17 would make 44 and column 18.
  d.cs.BoardName = "  Night Owl BBS  ";
  EXPECT_EQ(runToEnd([&] { kv::DOOREND(d, "y"); }), 0);
  const std::string& s = lintest::sent(rig);
  // Row 2, column (80 - 27) / 2 = 26: yellow text, the name in light red.
  const auto thanks =
      s.find("\x1b[2;26f\x1b[1;33;40mThank you for using \x1b[0m\x1b[1;31;40mKelvarn");
  // Row 4, column (80 - 40) / 2 = 20: light cyan, the board in light magenta.
  const auto reload =
      s.find("\x1b[4;20f\x1b[1;36;40mPlease wait while \x1b[0m\x1b[1;35;40mNight Owl BBS");
  EXPECT_NE(thanks, std::string::npos) << s;
  EXPECT_NE(reload, std::string::npos) << s;
  EXPECT_LT(thanks, reload);
  EXPECT_TRUE(contains(s, " reloads."));
}

// The code handed to DOOREND and what must follow. The logoff flag stands for three things at
// once: the "Thanks for calling" line, LogoffRequested set to 1 and the exit code 62.
struct CodeCase {
  std::string code;
  bool farewell;
  bool logoff;
};

class DoorEndCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(DoorEndCodes, OnlyYAndGInEitherCaseDifferFromN) {
  const CodeCase& c = GetParam();
  Rig rig;
  // A local caller keeps the modem and its pauses out, and the lines can be read from the screen.
  kv::Door& d = lintest::local(rig);
  const int code = runToEnd([&] { kv::DOOREND(d, c.code); });
  const std::string screen = lintest::screenText(rig);
  EXPECT_EQ(contains(screen, "Thank you for using"), c.farewell) << c.code;
  EXPECT_EQ(contains(screen, "Thanks for calling"), c.logoff) << c.code;
  EXPECT_EQ(d.cs.LogoffRequested, c.logoff ? 1 : 0);
  // 62 holds for the drop file kind the fixture leaves; kinds 4 and 8 end with 1, as tested
  // further down.
  EXPECT_EQ(code, c.logoff ? 62 : 0);
  // Set whatever the code, since CHECKEVENTS relies on it to leave a running door end alone.
  EXPECT_TRUE(d.ending);
}

// YES begins with Y and still takes the road of N, so the whole code is compared and not its first
// letter. An empty or unknown code does the same.
INSTANTIATE_TEST_SUITE_P(Codes, DoorEndCodes,
                         ::testing::Values(CodeCase{"Y", true, false}, CodeCase{"y", true, false},
                                           CodeCase{"G", false, true}, CodeCase{"g", false, true},
                                           CodeCase{"N", false, false}, CodeCase{"", false, false},
                                           CodeCase{"X", false, false},
                                           CodeCase{"YES", false, false}));

TEST(LogOff, RemoteCallerIsHungUpAfterTheLines) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // Minutes of the day: 842 now less 17 is 825, a logon at 13:45.
  d.cs.LogonMinute = 14 * 60 + 2 - 17;  // the clock is at 14:02: on the board for 17 minutes
  d.cs.FirstName = "BOB";
  // 99 is no count the test could reach, so the check below also fails when ATH1 is never sent.
  size_t dtrChangesAtAth = 99;
  rig.line.onSend = [&](pc::FakeComPort& l, std::string_view chunk) {
    // Notes how many DTR changes had happened when the command went out; the list alone could not
    // tell their order against the bytes sent.
    if (chunk.find("ATH1") != std::string_view::npos) dtrChangesAtAth = l.dtrChanges.size();
  };
  const int64_t start = rig.clock.monotonicMs();
  EXPECT_EQ(runToEnd([&] { kv::DOOREND(d, "G"); }), 62);

  // Colour sequences may stand inside the lines, so the words are looked for without them.
  const std::string plain = lintest::stripAnsi(lintest::sent(rig));
  EXPECT_TRUE(contains(plain, "Minutes Used: 17\r\n"));
  EXPECT_TRUE(contains(plain, "Thanks for calling, BOB!\r\n"));
  EXPECT_LT(plain.find("Minutes Used"), plain.find("Thanks for calling"));
  // The modem command must be the last thing sent, after the farewell lines.
  EXPECT_TRUE(lintest::sent(rig).ends_with("ATH1\r\n"));
  EXPECT_EQ(rig.line.dtrChanges, (std::vector<bool>{false, true}));
  EXPECT_EQ(dtrChangesAtAth, 2u) << "DTR dropped and raised before the modem command";
  // The door drops the line itself here, so the end of the carrier must no longer count as a lost
  // caller.
  EXPECT_FALSE(d.carrierEventArmed);
  EXPECT_EQ(rig.line.closes, 1);
  // Four pauses of two seconds.
  EXPECT_GE(lintest::elapsedMs(rig, start), 4 * 1900);
}

// No modem behind a pseudo-terminal, a socket or a pipe: no modem command,
// no DTR pauses; the line is let go at once (a socket is shut down).
TEST(LogOff, ALineWithoutAModemIsClosedAtOnce) {
  // The kinds of line that take the short road, a fresh rig for each.
  for (pc::LineKind kind : {pc::LineKind::Terminal, pc::LineKind::Socket, pc::LineKind::Stream}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Rig rig;
    rig.line.lineKind = kind;
    kv::Door& d = lintest::remote(rig);
    d.cs.FirstName = "BOB";
    const int64_t start = rig.clock.monotonicMs();
    // Sleeps are counted beside the elapsed time, because a sleep of no length would not move the
    // clock.
    const int64_t sleeps = rig.wait.sleeps;
    EXPECT_EQ(runToEnd([&] { kv::DOOREND(d, "G"); }), 62);
    const std::string plain = lintest::stripAnsi(lintest::sent(rig));
    EXPECT_TRUE(plain.ends_with("Thanks for calling, BOB!\r\n")) << plain;
    EXPECT_FALSE(contains(lintest::sent(rig), "ATH"));
    // DTR is dropped once and not raised again; on a modem line the list is false, true.
    EXPECT_EQ(rig.line.dtrChanges, (std::vector<bool>{false}));
    EXPECT_EQ(lintest::elapsedMs(rig, start), 0) << "no pauses";
    EXPECT_EQ(rig.wait.sleeps, sleeps);
    EXPECT_FALSE(d.carrierEventArmed);
    EXPECT_EQ(rig.line.closes, 1);
  }
}

TEST(LogOff, ExitCodeIsOneForCallinfoAndUserinfoKinds) {
  for (int16_t kind : {4, 8}) {
    Rig rig;
    kv::Door& d = lintest::local(rig);
    d.cs.DropFileType = kind;
    // The door end writes the drop file back, so the path has to suit the kind and stay inside the
    // rig's own directory.
    d.cs.DropFilePath = rig.dir / (kind == 4 ? "CALLINFO.BBS" : "USERINFO.DAT");
    EXPECT_EQ(runToEnd([&] { kv::DOOREND(d, "G"); }), 1) << kind;
  }
}

TEST(LogOff, LocalCallerGetsTheLinesAndTheCodeButNoHangUp) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  d.cs.FirstName = "";
  EXPECT_EQ(runToEnd([&] { kv::DOOREND(d, "G"); }), 62);
  EXPECT_TRUE(contains(lintest::screenText(rig), "Thanks for calling, !"));
  EXPECT_TRUE(rig.line.dtrChanges.empty());
  // A local caller's lines go to the screen and leave the line untouched.
  EXPECT_EQ(lintest::sent(rig), "");
}

// A lost carrier or a hang-up signal during the pauses of the door end does
// not start the door end over.
TEST(LogOff, AHangUpDuringTheDoorEndsPausesDoesNotRestartIt) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // The signal is already there when the door end starts, so the first check in a pause meets it.
  // Were that check to act, CARRIERLOST would start a second door end with N, and the modem
  // command and code 62 would be lost.
  rig.hangup = true;
  EXPECT_EQ(runToEnd([&] { kv::DOOREND(d, "G"); }), 62);
  EXPECT_TRUE(lintest::sent(rig).ends_with("ATH1\r\n"));
  EXPECT_FALSE(contains(rig.row(10), "Carrier lost"));
}

TEST(DoorEnd, WritesTheErrorLineWhileAnErrorIsHandled) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  // A number other than 0 marks an error as being handled, and that makes the door end write its
  // line.
  d.err.number = 53;
  d.err.line = 0;
  runToEnd([&] { kv::DOOREND(d, "N"); });
  // The file is compared whole, so it holds this one line. The double blanks around the numbers
  // are part of the format.
  EXPECT_EQ(rig.read("LINTEL.ERR"),
            "Lintelkit: ERROR #  53  AT LINE  0  ON 12-21-1994 AT 14:02:33\r\n");
}

TEST(DoorEnd, NoErrorLineWithoutAnError) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  runToEnd([&] { kv::DOOREND(d, "N"); });
  EXPECT_FALSE(rig.files.exists("LINTEL.ERR"));
}

TEST(DoorEnd, ClosesTheConfigurationAndThePort) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  // Stands for the reader that DOORSTART leaves open for the main flow; the door end has to let go
  // of it.
  d.config = pc::TextReader("reserved\r\nY\r\n");
  runToEnd([&] { kv::DOOREND(d, "N"); });
  EXPECT_FALSE(d.config.has_value());
  EXPECT_EQ(rig.line.closes, 1);
  EXPECT_EQ(lintest::sent(rig), "") << "N says nothing";
}

TEST(DoorEnd, WritesTheDropFileBack) {
  Rig rig;
  kv::Door& d = lintest::local(rig);
  rig.write("DOOR.SYS", lintest::doorSys({}));
  rig.write("KV.CFG", lintest::config(rig.dir / "DOOR.SYS"));
  rig.platform.commandLine = rig.dir / "KV.CFG";
  // The drop file must have been read first: that sets its path and kind, and the kind decides
  // which writer the door end uses.
  kv::DOORSTART(d);
  // The clock has not moved since the start, so nothing is taken off and 30 is what gets written.
  d.cs.StartMinutesLeft = 30;  // the door end counts what is left from it
  runToEnd([&] { kv::DOOREND(d, "Y"); });
  const std::string written = rig.read("DOOR.SYS");
  EXPECT_TRUE(contains(written, "\r\nBOB SMITH\r\n"));
  EXPECT_TRUE(contains(written, "\r\n30\r\nGR\r\n")) << "line 19: the minutes left now";
}

// ---- carrier lost ----

TEST(CarrierLostRoad, TellsTheSysopAndEndsWithN) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  rig.line.hangUpAt(rig.at(0));
  EXPECT_EQ(runToEnd([&] { kv::CARRIERLOST(d); }), 0);
  // Index 19 is screen column 20, and the text is 17 + 8 + 13 = 38 characters long.
  EXPECT_EQ(rig.row(10).substr(19, 38), "Carrier lost ... Loading Night Owl BBS");
  EXPECT_EQ(rig.screen.cell(10, 20).attr, 12);
  // Column 37 is the L of "Loading", 17 characters after the start, where the colour changes from
  // 12 to 11.
  EXPECT_EQ(rig.screen.cell(10, 37).attr, 11);
  EXPECT_EQ(d.cs.LogoffRequested, 0);
}

TEST(CarrierLostRoad, WithTheDisplayOffNothingIsShown) {
  Rig rig;
  kv::Door& d = lintest::remote(rig);
  d.cs.DisplayOn = 0;
  EXPECT_EQ(runToEnd([&] { kv::CARRIERLOST(d); }), 0);
  EXPECT_EQ(lintest::screenText(rig), lintest::blankScreen());
}

TEST(CheckEvents, ActsOnTheEventOnlyWhenItIsArmedOrASignalCame) {
  {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    // The remote fixture arms the event, so it is taken off before the line drops.
    kv::DISARMCARRIER(d);
    rig.line.hangUpAt(rig.at(0));
    // Called without runToEnd: coming back normally is the check.
    kv::CHECKEVENTS(d);  // disarmed: nothing
  }
  {
    Rig rig;
    kv::Door& d = lintest::remote(rig);
    rig.line.hangUpAt(rig.at(0));
    EXPECT_EQ(runToEnd([&] { kv::CHECKEVENTS(d); }), 0);
    EXPECT_TRUE(contains(rig.row(10), "Carrier lost"));
  }
  {
    Rig rig;
    kv::Door& d = lintest::local(rig);
    // The signal counts for a local caller too, who has no port and no armed carrier event.
    rig.hangup = true;
    EXPECT_EQ(runToEnd([&] { kv::CHECKEVENTS(d); }), 0);
  }
  {
    Rig rig;
    kv::Door& d = lintest::local(rig);
    rig.hangup = true;
    // With this set CHECKEVENTS must return, although the same signal ended the visit in the block
    // above.
    d.ending = true;
    kv::CHECKEVENTS(d);  // the door end is already running
  }
}

}  // namespace
