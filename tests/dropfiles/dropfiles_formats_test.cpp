// The text drop-file formats as pure functions: lines in, caller state and
// kept values out, lines back. The file side is in the golden tests.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "dropfiles/callinfo.h"
#include "dropfiles/chain.h"
#include "dropfiles/doorsys.h"
#include "dropfiles/dorinfo.h"
#include "dropfiles/gtuser.h"
#include "dropfiles/sfdoors.h"
#include "dropfiles/userinfo.h"
#include "pc/error.h"
#include "run/callerstate.h"
#include "run/numbers.h"
#include "support/doserror.h"

namespace {

using Lines = std::vector<std::string>;
using kv::CallerState;

// The clock for the parsers that take one, 21 December 1994 at 14:02:33. Expected values below are
// worked out from it: minute 842 of the day is 14 * 60 + 2, and "12-21-94" and "14:02" are its
// date and time. Changing it means reworking those numbers, the GTUSER.BBS minutes included.
const pc::LocalTime kNow{1994, 12, 21, 14, 2, 33, 0};

// Replaces lines by number (1-based); the line list grows when needed.
Lines with(Lines base, const std::map<size_t, std::string>& changes) {
  // The base comes in by value, so the shared sample lines stay as they are for the next test. The
  // keys must be 1 or more, since n - 1 is the index and 0 would wrap round.
  for (const auto& [n, text] : changes) {
    if (base.size() < n) base.resize(n);
    base[n - 1] = text;
  }
  return base;
}

using kvtest::errorOf;

// ---------------------------------------------------------------- DOOR.SYS

const Lines kDoorSys{"COM2:",
                     "19200",
                     "8",
                     "3",
                     "38400",
                     "Y",
                     "N",
                     "Y",
                     "N",
                     "JOHN Q PUBLIC",
                     "SPRINGFIELD, IL",
                     "217-555-0101",
                     "217-555-0102",
                     "SECRET",
                     "110",
                     "42",
                     "03-15-94",
                     "3600",
                     "60",
                     "GR",
                     "24",
                     "N",
                     "1,2,3",
                     "2",
                     "12/31/99",
                     "17",
                     "Z",
                     "5",
                     "9",
                     "120",
                     "2048",
                     "07/04/60",
                     "C:\\PCB\\MAIN\\",
                     "C:\\PCB\\GEN\\",
                     "SYSOP",
                     "JQP",
                     "02:30",
                     "Y",
                     "Y",
                     "Y",
                     "7",
                     "0",
                     "03/10/94",
                     "13:45",
                     "10:15",
                     "32768",
                     "1",
                     "300",
                     "1200",
                     "Likes tapes",
                     "4",
                     "2"};

// A reading has two halves: the caller state the door works with and the kept values it only hands
// back. The writer needs both from the same reading, so they travel together.
struct DoorSysRead {
  CallerState cs;
  kv::DoorSysKept kept;
};
// Starts from a fresh state on each call, so nothing from an earlier case can satisfy a check. A
// run-time error from the parser passes straight through to errorOf.
DoorSysRead readDoorSys(const Lines& lines) {
  DoorSysRead r;
  kv::parseDoorSys(lines, r.cs, r.kept);
  return r;
}

TEST(DoorSys, PortLineNamesThePortOrMakesTheCallerLocal) {
  struct Case {
    const char* port;
    int16_t comPort;
    const char* baud;
  };
  for (auto c : std::initializer_list<Case>{{"COM1:", 1, "19200"},
                                            {"COM2:", 2, "19200"},
                                            {"COM4:", 4, "19200"},
                                            {"COM0:", 0, "LOCAL"},
                                            {"COM2", 2, "19200"},  // WWIV: no colon
                                            {"COM0", 0, "LOCAL"},
                                            {"com2:", 0, "LOCAL"},
                                            {"2", 0, "LOCAL"},
                                            {"COM5:", 0, "LOCAL"},
                                            {"", 0, "LOCAL"}}) {
    auto r = readDoorSys(with(kDoorSys, {{1, c.port}}));
    EXPECT_EQ(r.cs.ComPort, c.comPort) << c.port;
    EXPECT_EQ(r.cs.BaudRate, c.baud) << c.port;
    EXPECT_EQ(r.cs.ComPortText, c.port);
    // Line 2 goes back as the board wrote it, whatever line 1 did to BaudRate.
    EXPECT_EQ(kv::serialiseDoorSys(r.cs, r.kept)[1], "19200");
    EXPECT_EQ(kv::serialiseDoorSys(r.cs, r.kept)[0], c.port);
  }
}

// Dates end up as MM-DD-YY with dashes, so a four-digit year loses its century. Times become
// minutes since midnight: 09:05 is 9 * 60 + 5 = 545. The letter flags match in upper case and
// without folding, so "gr" and "y" count as off.
TEST(DoorSys, LinesThatNeedWorkAreReadAsTheBoardMeantThem) {
  struct Case {
    size_t line;
    const char* text;
    const char* field;
    std::string want;
  };
  // Turns the named field into text so that one table can check strings and numbers alike. A field
  // used in a new row has to be added here too; otherwise the "?" comes back and the row fails.
  auto field = [](const CallerState& s, const std::string& f) -> std::string {
    if (f == "LastCallDate") return s.LastCallDate;
    if (f == "LogonMinute") return std::to_string(s.LogonMinute);
    if (f == "AnsiMode") return std::to_string(s.AnsiMode);
    if (f == "DisplayOn") return std::to_string(s.DisplayOn);
    if (f == "ErrorCorrected") return std::to_string(s.ErrorCorrected);
    if (f == "TimesOn") return std::to_string(s.TimesOn);
    if (f == "UserName") return s.UserName;
    return "?";
  };
  for (const auto& c : std::initializer_list<Case>{
           {17, "12/31/93", "LastCallDate", "12-31-93"},
           {17, "12-31-93", "LastCallDate", "12-31-93"},
           {17, "03/15/1994", "LastCallDate", "03-15-94"},
           {44, "09:05", "LogonMinute", "545"},
           {44, "23:59", "LogonMinute", "1439"},
           {44, "", "LogonMinute", "0"},
           {20, "GR", "AnsiMode", "-1"},
           {20, "NG", "AnsiMode", "0"},
           {20, "gr", "AnsiMode", "0"},
           {6, "Y", "DisplayOn", "-1"},
           {6, "y", "DisplayOn", "0"},
           {38, "Y", "ErrorCorrected", "1"},
           {38, "N", "ErrorCorrected", "0"},
           {16, "2.5", "TimesOn", "2"},  // halves to even
           {16, "3.5", "TimesOn", "4"},
           {16, "", "TimesOn", "0"},
           {16, "12 calls", "TimesOn", "12"},
           {10, "  JOHN Q PUBLIC  ", "UserName", "JOHN Q PUBLIC"},
       }) {
    auto r = readDoorSys(with(kDoorSys, {{c.line, c.text}}));
    EXPECT_EQ(field(r.cs, c.field), c.want) << "line " << c.line << " " << c.text;
  }
  // NULs are not blanks: they stay, and go back as read.
  auto nul = readDoorSys(with(kDoorSys, {{10, std::string("JANE ROE\0\0  ", 12)}}));
  // The text is built with its length, 12, because a plain literal would end at the first NUL.
  // Trimming takes the two blanks at the end and leaves eight letters and blanks plus two NULs,
  // hence 10.
  EXPECT_EQ(nul.cs.UserName, std::string("JANE ROE\0\0", 10));
  EXPECT_EQ(kv::serialiseDoorSys(nul.cs, nul.kept)[9], std::string("JANE ROE\0\0", 10));
}

TEST(DoorSys, UsedNumbersThatDoNotFitAreOverflowKeptOnesGoBackWhole) {
  for (auto [line, text] : std::initializer_list<std::pair<size_t, const char*>>{{4, "32768"},
                                                                                 {15, "2147483648"},
                                                                                 {16, "-32769"},
                                                                                 {19, "40000"},
                                                                                 {28, "3000000000"},
                                                                                 {16, "32767.5"}}) {
    EXPECT_EQ(errorOf([&] {
                readDoorSys(with(kDoorSys, {{line, text}}));
              }),
              6)
        << "line " << line << " " << text;
  }
  // Lines 3, 41, 42, 46 and 51 are only kept: values beyond 16 bits come back.
  auto r = readDoorSys(
      with(kDoorSys,
           {{3, "70000"}, {41, "-40000"}, {42, "2147483648"}, {46, "32768"}, {51, "99999999999"}}));
  auto out = kv::serialiseDoorSys(r.cs, r.kept);
  EXPECT_EQ(out[2], "70000");
  EXPECT_EQ(out[40], "-40000");
  EXPECT_EQ(out[41], "2147483648");
  EXPECT_EQ(out[45], "32768");
  EXPECT_EQ(out[50], "99999999999");
  // A kept line comes back as it was read (trimmed, as every DOOR.SYS line).
  auto k = readDoorSys(with(kDoorSys, {{3, " 8 bits "}, {46, "none"}, {41, "007"}}));
  // Going through a number would turn "none" into 0 and "007" into 7. Only the blanks round the
  // text are lost.
  EXPECT_EQ(kv::serialiseDoorSys(k.cs, k.kept)[2], "8 bits");
  EXPECT_EQ(kv::serialiseDoorSys(k.cs, k.kept)[45], "none");
  EXPECT_EQ(kv::serialiseDoorSys(k.cs, k.kept)[40], "007");
}

// Numbers the door only copies back (the user record, page length, the
// daily and total kilobytes, files today, messages left) never stop the
// door: a large board's caller 40000 gets in, and every such line comes back
// as the board wrote it. The variable holds the value where it fits, else 0.
TEST(DoorSys, CopiedNumbersNeverStopTheDoorAndComeBackAsRead) {
  struct Case {
    size_t line;
    const char* text;
    int64_t held;  // in the caller-state variable
  };
  const std::vector<Case> cases{{21, "300", 300},
                                {26, "40000", 0},
                                {26, "017", 17},
                                {30, "3000000000", 0},
                                {31, "2147483647", 2147483647},
                                {47, "99999999999999999999999", 0},
                                {48, "12.5", 12},
                                {49, "-2147483649", 0},
                                {52, "32768", 0},
                                {52, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + " " + c.text);
    auto r = readDoorSys(with(kDoorSys, {{c.line, c.text}}));
    // Maps each line to the variable that holds it, widened to 64 bits so that 16-bit and 32-bit
    // fields compare alike. A line added to the cases must be added here as well, or held.at
    // throws.
    const std::map<size_t, int64_t> held{{21, r.cs.PageLength},      {26, r.cs.UserRecord},
                                         {30, r.cs.DailyDownloadKB}, {31, r.cs.DailyDownloadMaxKB},
                                         {47, r.cs.FilesToday},      {48, r.cs.UploadKB},
                                         {49, r.cs.DownloadKB},      {52, r.cs.MessagesLeft}};
    EXPECT_EQ(held.at(c.line), c.held);
    // The text must win over the variable while the door has not touched it: user record 40000 is
    // held as 0, and writing the variable would give the board a 0.
    EXPECT_EQ(kv::serialiseDoorSys(r.cs, r.kept)[c.line - 1], c.text);
  }
  // Line 46 of 23 nines comes back whole, not as the largest 64-bit number.
  auto r = readDoorSys(with(kDoorSys, {{46, "99999999999999999999999"}}));
  EXPECT_EQ(kv::serialiseDoorSys(r.cs, r.kept)[45], "99999999999999999999999");
  // A value the door changed goes back as the door has it.
  r.cs.PageLength = 50;
  EXPECT_EQ(kv::serialiseDoorSys(r.cs, r.kept)[20], "50");
}

TEST(DoorSys, FewerThan52LinesIsInputPastEnd) {
  Lines short51(kDoorSys.begin(), kDoorSys.end() - 1);
  EXPECT_EQ(errorOf([&] { readDoorSys(short51); }), 62);
}

TEST(DoorSys, WritesTheStateOfTheDoorEndAndKeepsTheRest) {
  // Both replaced lines carry blanks, to show that trimming happens although the door does not
  // change the values.
  auto r = readDoorSys(with(kDoorSys, {{24, "  2"}, {18, " 3600 "}}));
  r.cs.MinutesLeft = 37;
  r.cs.SecurityLevel = 111;
  r.cs.PrinterOn = -1;
  r.cs.DisplayOn = 0;
  auto out = kv::serialiseDoorSys(r.cs, r.kept);
  // An ASSERT, because the checks below index the result and must not run on a shorter one.
  ASSERT_EQ(out.size(), 52u);
  EXPECT_EQ(out[18], "37");    // minutes left now, not as read
  EXPECT_EQ(out[17], "3600");  // kept, trimmed
  EXPECT_EQ(out[14], "111");
  EXPECT_EQ(out[6], "Y");
  EXPECT_EQ(out[5], "N");
  EXPECT_EQ(out[23], "2");
}

// ------------------------------------------------------------ CALLINFO.BBS

const Lines kCallInfo{"JOHN Q PUBLIC",
                      "3",
                      "SPRINGFIELD, IL",
                      "110",
                      "60",
                      "COLOR",
                      "SECRET",
                      "17",
                      "5",
                      "13:40",
                      "13:45 12-21-94",
                      "1,2,3",
                      "1",
                      "2048",
                      "120",
                      "65536",
                      "217-555-0101",
                      "03/15/94 10:00",
                      "N",
                      "Z",
                      "03/10/94",
                      "42",
                      "24",
                      "0",
                      "5",
                      "9",
                      "NONE",
                      "REMOTE",
                      "COM2",
                      "07/04/60",
                      "38400",
                      "X",
                      "V.42BIS/MNP",
                      "Y",
                      "3",
                      "END"};

struct CallInfoRead {
  CallerState cs;
  kv::CallInfoKept kept;
};
// As with DOOR.SYS, each reading starts from an empty state and empty kept values, and errors pass
// through to the caller.
CallInfoRead readCallInfo(const Lines& lines) {
  CallInfoRead r;
  kv::parseCallInfo(lines, r.cs, r.kept);
  return r;
}

TEST(CallInfo, SpeedCodesGoBothWays) {
  struct Case {
    const char* code;
    const char* baud;
  };
  for (auto c : std::initializer_list<Case>{{"0", "2400"},
                                            {"1", "300"},
                                            {"2", "1200"},
                                            {"3", "9600"},
                                            {"4", "19200"},
                                            {"5", "LOCAL"},
                                            // Outside the table: kept as read, both ways.
                                            {"7", "7"},
                                            {"14400", "14400"},
                                            {" 3", " 3"}}) {
    auto r = readCallInfo(with(kCallInfo, {{2, c.code}}));
    EXPECT_EQ(r.cs.BaudRate, c.baud) << c.code;
    EXPECT_EQ(kv::serialiseCallInfo(r.cs, r.kept)[1], c.code) << c.code;
  }
  // A caller the port line makes local goes back with the local code.
  auto local = readCallInfo(with(kCallInfo, {{2, "7"}, {29, "COM0"}}));
  EXPECT_EQ(kv::serialiseCallInfo(local.cs, local.kept)[1], "5");
}

TEST(CallInfo, PortAndLocalLines) {
  struct Case {
    const char* line28;
    const char* port;
    int16_t comPort;
    const char* baud;
  };
  for (auto c : std::initializer_list<Case>{{"REMOTE", "COM2", 2, "9600"},
                                            {"REMOTE", "COM2:", 2, "9600"},
                                            {"REMOTE", "COM4", 4, "9600"},
                                            {"REMOTE", " COM1", 0, "LOCAL"},
                                            {"REMOTE", "COM0", 0, "LOCAL"},
                                            // WWIV: the bare port digit
                                            {"REMOTE", "1", 1, "9600"},
                                            {"REMOTE", "4", 4, "9600"},
                                            {"REMOTE", "0", 0, "LOCAL"},
                                            {"REMOTE", "5", 0, "LOCAL"},
                                            {"REMOTE", " 1", 0, "LOCAL"},
                                            {" local ", "COM2", 2, "LOCAL"}}) {
    auto r = readCallInfo(with(kCallInfo, {{28, c.line28}, {29, c.port}}));
    EXPECT_EQ(r.cs.ComPort, c.comPort) << c.port;
    EXPECT_EQ(r.cs.BaudRate, c.baud) << c.port;
    auto out = kv::serialiseCallInfo(r.cs, r.kept);
    EXPECT_EQ(out[28], c.port);
    EXPECT_EQ(out[27], c.line28);
  }
}

TEST(CallInfo, DerivedValuesAndTheOptionalTail) {
  // Both lines carry words after the value. The first word is taken and leading blanks are
  // skipped, so " 9:05 later" gives "9:05" without a zero added, and minute 9 * 60 + 5 = 545.
  auto r = readCallInfo(with(kCallInfo, {{11, " 9:05 later"}, {18, "03/15/94 and more"}}));
  EXPECT_EQ(r.cs.LogonTime, "9:05");
  EXPECT_EQ(r.cs.LogonMinute, 545);
  EXPECT_EQ(r.cs.LastCallDate, "03-15-94");
  // On is -1 here, while DOOR.SYS and SFDOORS.DAT store 1 in the same field. Code that asks about
  // error correction has to compare with 0, not with one of the two values.
  EXPECT_EQ(r.cs.ErrorCorrected, -1);
  EXPECT_EQ(r.cs.NodeNumber, 3);
  EXPECT_EQ(r.cs.PortSpeed, "38400");
  EXPECT_EQ(r.cs.DisplayOn, -1);
  EXPECT_EQ(r.cs.AnsiMode, -1);
  auto out = kv::serialiseCallInfo(r.cs, r.kept);
  // The whole line goes back, not the word cut from it, so the board finds its extra words again.
  EXPECT_EQ(out[10], " 9:05 later");
  EXPECT_EQ(out[17], "03/15/94 and more");

  EXPECT_EQ(readCallInfo(with(kCallInfo, {{33, "V.32BIS"}})).cs.ErrorCorrected, 0);
  EXPECT_EQ(readCallInfo(with(kCallInfo, {{35, "0"}})).cs.NodeNumber, 1);
  EXPECT_EQ(readCallInfo(with(kCallInfo, {{6, " COLOR "}})).cs.AnsiMode, -1);
  EXPECT_EQ(readCallInfo(with(kCallInfo, {{6, "MONO"}})).cs.AnsiMode, 0);

  // 30 lines: the tail is missing, node 1, and 36 lines go back.
  Lines thirty(kCallInfo.begin(), kCallInfo.begin() + 30);
  auto s = readCallInfo(thirty);
  EXPECT_EQ(s.cs.NodeNumber, 1);
  EXPECT_EQ(s.cs.PortSpeed, "");
  EXPECT_EQ(s.cs.ErrorCorrected, 0);
  auto back = kv::serialiseCallInfo(s.cs, s.kept);
  ASSERT_EQ(back.size(), 36u);
  EXPECT_EQ(back[34], "1");
  EXPECT_EQ(back[30], "");
  EXPECT_EQ(back[35], "");
}

TEST(CallInfo, TimeLinesGoBackAsTheDoorEndHasThem) {
  auto r = readCallInfo(kCallInfo);
  EXPECT_EQ(r.cs.StartMinutesLeft, 60);
  EXPECT_EQ(r.cs.MinutesUsed, 5);
  r.cs.MinutesLeft = 41;
  r.cs.MinutesUsed = 24;
  auto out = kv::serialiseCallInfo(r.cs, r.kept);
  EXPECT_EQ(out[4], "41");
  EXPECT_EQ(out[8], "24");
  EXPECT_EQ(errorOf([&] { readCallInfo(with(kCallInfo, {{5, "32768"}})); }), 6);
  // Line 16 is only kept: a value beyond 32 bits goes back whole.
  auto wide = readCallInfo(with(kCallInfo, {{16, "4294967296"}}));
  EXPECT_EQ(kv::serialiseCallInfo(wide.cs, wide.kept)[15], "4294967296");
}

// ------------------------------------------------------------ DORINFOx.DEF

const Lines kDorInfo{
    "  KELVARN TAPE BBS  ", "SAM", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "PUBLIC",
    "SPRINGFIELD, IL",      "1",   "110",   "45",   "FOSSIL"};

struct DorInfoRead {
  CallerState cs;
  kv::DorInfoKept kept;
};
// The path is a parameter because this format takes the node number from the file name and not
// from a line. The default name gives node 1.
DorInfoRead readDorInfo(const Lines& lines, const std::string& path = "C:\\BBS\\DORINFO1.DEF") {
  DorInfoRead r;
  // Must be set before the parse, which looks at it for the node.
  r.cs.DropFilePath = path;
  kv::parseDorInfo(lines, kNow, r.cs, r.kept);
  // The checks in these tests hold for the state after both steps. A value such as port 1 for
  // "COM0" is the result of the pair, so moving work from one step to the other does not disturb
  // them.
  kv::normaliseAfterReading(r.cs);
  return r;
}

// One character is looked at, the one after DORINFO. A digit from 1 up is the node; a letter, 0,
// or the dot of a name without a number gives node 1.
TEST(DorInfo, NodeFromTheCharacterAfterDorinfo) {
  for (auto [path, node] :
       std::initializer_list<std::pair<const char*, int16_t>>{{"DORINFO1.DEF", 1},
                                                              {"C:\\BBS\\DORINFO7.DEF", 7},
                                                              {"C:\\BBS\\DORINFOA.DEF", 1},
                                                              {"C:\\BBS\\DORINFO.DEF", 1},
                                                              {"DORINFO.DEF", 1},
                                                              {"C:\\BBS\\DORINFO0.DEF", 1}}) {
    EXPECT_EQ(readDorInfo(kDorInfo, path).cs.NodeNumber, node) << path;
  }
}

TEST(DorInfo, PortAndSpeedLines) {
  struct Case {
    const char* port;
    const char* settings;
    int16_t comPort;
    const char* baud;
    const char* portBack;
  };
  for (auto c : std::initializer_list<Case>{
           {"COM1", "2400 BAUD,N,8,1", 1, "2400", "COM1"},
           {"COM3", "19200 BAUD,N,8,1", 3, "19200", "COM3"},
           {"COM0", "2400 BAUD,N,8,1", 1, "LOCAL", "COM0"},
           {"COM9", "2400 BAUD,N,8,1", 1, "2400", "COM9"},
           // No blank: BaudRate stays empty, so the caller counts as remote.
           {"COM2", "2400", 2, "", "COM2"}}) {
    auto r = readDorInfo(with(kDorInfo, {{4, c.port}, {5, c.settings}}));
    EXPECT_EQ(r.cs.ComPort, c.comPort) << c.port;
    EXPECT_EQ(r.cs.BaudRate, c.baud) << c.port;
    EXPECT_EQ(r.cs.PortSpeed, c.baud) << c.port;
    auto out = kv::serialiseDorInfo(r.cs, r.kept);
    EXPECT_EQ(out[3], c.portBack);
    EXPECT_EQ(out[4], c.settings);
  }
}

// Graphics are on unless the line is a 0 with nothing after it. Leading blanks are skipped but
// trailing ones are not, so "0 " counts as on, and so does an empty line, the reverse of
// CHAIN.TXT.
TEST(DorInfo, GraphicsLine) {
  for (auto [text, ansi] : std::initializer_list<std::pair<const char*, int16_t>>{
           {"", -1}, {"1", -1}, {"2", -1}, {"0", 0}, {"  0", 0}, {"0 ", -1}}) {
    EXPECT_EQ(readDorInfo(with(kDorInfo, {{10, text}})).cs.AnsiMode, ansi) << "'" << text << "'";
  }
}

TEST(DorInfo, MadeUpValuesAndTheWriteBack) {
  auto r = readDorInfo(kDorInfo, "C:\\BBS\\DORINFO3.DEF");
  EXPECT_EQ(r.cs.UserName, "JOHN PUBLIC");
  EXPECT_EQ(r.cs.LogonTime, "14:02");
  EXPECT_EQ(r.cs.LogonMinute, 842);
  EXPECT_EQ(r.cs.TimesOn, 1);
  EXPECT_EQ(r.cs.LastCallDate, "01-01-80");
  EXPECT_EQ(r.cs.DisplayOn, -1);
  r.cs.MinutesLeft = 45;
  r.cs.SecurityLevel = 111;
  auto out = kv::serialiseDorInfo(r.cs, r.kept);
  EXPECT_EQ(out, (Lines{"KELVARN TAPE BBS", "SAM", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN",
                        "PUBLIC", "SPRINGFIELD, IL", "1", " 111", " 45", "FOSSIL"}));
  r.cs.MinutesLeft = -1;  // never on a real end, but the form holds for negatives
  EXPECT_EQ(kv::serialiseDorInfo(r.cs, r.kept)[11], "-1");

  Lines twelve(kDorInfo.begin(), kDorInfo.begin() + 12);
  auto t = readDorInfo(twelve);
  EXPECT_EQ(kv::serialiseDorInfo(t.cs, t.kept).size(), 12u);
}

// ------------------------------------------------------------- SFDOORS.DAT

const Lines kSfDoors{"17",
                     "JOHN PUBLIC",
                     "SECRET",
                     "JOHN",
                     "2400",
                     "2",
                     "60",
                     "3600",
                     "X",
                     "TRUE",
                     "110",
                     "5",
                     "9",
                     "0",
                     "32700",
                     "100",
                     "A",
                     "B",
                     "C",
                     "D",
                     "TRUE",
                     "E",
                     "F",
                     "3",
                     "65536",
                     "1",
                     "7",
                     "120",
                     "300",
                     "1200",
                     "217-555-0101",
                     "SPRINGFIELD, IL"};

struct SfDoorsRead {
  CallerState cs;
  kv::SfDoorsKept kept;
};
// Takes the clock from kNow, since the last call date and the minute of the logon come from it and
// not from the file.
SfDoorsRead readSfDoors(const Lines& lines) {
  SfDoorsRead r;
  kv::parseSfDoors(lines, kNow, r.cs, r.kept);
  return r;
}

// A zero, an empty line and the word LOCAL all make the caller local, and all go back as "0": here
// the writer works from BaudRate, not from the text that was read.
TEST(SfDoors, SpeedLine) {
  for (auto [text, baud, back] :
       std::initializer_list<std::tuple<const char*, const char*, const char*>>{
           {"2400", "2400", "2400"},
           {"0", "LOCAL", "0"},
           {"", "LOCAL", "0"},
           {"LOCAL", "LOCAL", "0"},
           {" 9600 ", "9600", "9600"}}) {
    auto r = readSfDoors(with(kSfDoors, {{5, text}}));
    EXPECT_EQ(r.cs.BaudRate, baud) << text;
    EXPECT_EQ(kv::serialiseSfDoors(r.cs, r.kept)[4], back) << text;
  }
}

TEST(SfDoors, TrueFlagsInAnyCase) {
  for (auto [text, on] : std::initializer_list<std::pair<const char*, bool>>{{"TRUE", true},
                                                                             {"true", true},
                                                                             {" True ", true},
                                                                             {"FALSE", false},
                                                                             {"", false},
                                                                             {"Y", false}}) {
    // Both lines get the same text, so three flags can be checked in one pass. On is -1 for the
    // two ANSI flags and 1 for error correction.
    auto r = readSfDoors(with(kSfDoors, {{10, text}, {21, text}}));
    EXPECT_EQ(r.cs.AnsiMode, on ? -1 : 0) << text;
    EXPECT_EQ(r.cs.AnsiDetected, on ? -1 : 0) << text;
    EXPECT_EQ(r.cs.ErrorCorrected, on ? 1 : 0) << text;
    auto out = kv::serialiseSfDoors(r.cs, r.kept);
    EXPECT_EQ(out[20], on ? "TRUE" : "FALSE");
  }
}

TEST(SfDoors, LogonTimeFromSecondsAndTheMinutesOfEarlierRuns) {
  for (auto [secs, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"34500", "9:35"}, {"32700", "9:5"}, {"0", "0:0"}, {"86399", "23:59"}}) {
    auto r = readSfDoors(with(kSfDoors, {{15, secs}}));
    EXPECT_EQ(r.cs.LogonTime, text) << secs;
    EXPECT_EQ(r.cs.LogonMinute, 842) << "the minutes used count from the door's start";
    EXPECT_EQ(kv::serialiseSfDoors(r.cs, r.kept)[14], secs);
  }
  auto r = readSfDoors(kSfDoors);
  EXPECT_EQ(kv::serialiseSfDoors(r.cs, r.kept)[15], "100");
  r.cs.PriorMinutesUsed = 12;
  EXPECT_EQ(kv::serialiseSfDoors(r.cs, r.kept)[15], "88");
  EXPECT_EQ(kv::serialiseSfDoors(r.cs, r.kept)[26], "0");  // line 27, whatever was read
  EXPECT_EQ(errorOf([&] { readSfDoors(with(kSfDoors, {{15, "2147483648"}})); }), 6);
  EXPECT_EQ(errorOf([&] { readSfDoors(with(kSfDoors, {{7, "32768"}})); }), 6);
}

// Missing lines are read as empty, so this format raises no error where DOOR.SYS would stop with
// 62. The empty speed makes the caller local, zero seconds give "0:0", and the last call date
// comes from the clock. Writing still gives the full 32 lines.
TEST(SfDoors, AnEmptyFileIsALocalCallerWithZeros) {
  auto r = readSfDoors({});
  EXPECT_EQ(r.cs.BaudRate, "LOCAL");
  EXPECT_EQ(r.cs.StartMinutesLeft, 0);
  EXPECT_EQ(r.cs.LastCallDate, "12-21-94");
  EXPECT_EQ(r.cs.LogonTime, "0:0");
  EXPECT_EQ(r.cs.TimesOn, 1);
  EXPECT_EQ(r.cs.DisplayOn, -1);
  auto out = kv::serialiseSfDoors(r.cs, r.kept);
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(out[4], "0");
  EXPECT_EQ(out[20], "FALSE");
}

// --------------------------------------------------------------- CHAIN.TXT

const Lines kChain{"17",   "JQP",        " JOHN Q PUBLIC ",
                   "",     "",           "",
                   "",     " 12/20/94 ", "",
                   "24",   "110",        "",
                   "",     "1",          "",
                   "3599", "",           "",
                   "",     "9600",       "2",
                   "",     "",           "",
                   "600",  "300",        "5",
                   "1200", "9"};

TEST(Chain, Lines) {
  CallerState cs;
  // There is no kept part for this format, so the test checks the caller state alone.
  kv::parseChain(kChain, kNow, cs);
  EXPECT_EQ(cs.UserRecord, 17);
  EXPECT_EQ(cs.UserAlias, "JQP");
  EXPECT_EQ(cs.UserName, "JOHN Q PUBLIC");
  // Trimmed but otherwise as written: the slashes stay, while DOOR.SYS and CALLINFO.BBS turn them
  // into dashes.
  EXPECT_EQ(cs.LastCallDate, "12/20/94");
  EXPECT_EQ(cs.PageLength, 24);
  EXPECT_EQ(cs.SecurityLevel, 110);
  EXPECT_EQ(cs.AnsiMode, -1);
  EXPECT_EQ(cs.StartMinutesLeft, 59);
  EXPECT_EQ(cs.BaudRate, "9600");
  EXPECT_EQ(cs.ComPort, 2);
  EXPECT_EQ(cs.MinutesUsed, 10);
  EXPECT_EQ(cs.UploadKB, 300);
  EXPECT_EQ(cs.Uploads, 5);
  EXPECT_EQ(cs.DownloadKB, 1200);
  EXPECT_EQ(cs.Downloads, 9);
  EXPECT_EQ(cs.DisplayOn, -1);
  EXPECT_EQ(cs.NodeNumber, 1);
  // No logon time in the file: the visit counts from the door's start.
  EXPECT_EQ(cs.LogonMinute, 14 * 60 + 2);
  EXPECT_EQ(cs.LogonTime, "14:02");

  // KB in capitals stands for the keyboard side and makes the caller local. "kb" has no such
  // meaning and is kept as if it were a speed.
  for (auto [speed, baud] : std::initializer_list<std::pair<const char*, const char*>>{
           {"KB", "LOCAL"}, {"LOCAL KB", "LOCAL"}, {" 2400 ", "2400"}, {"kb", "kb"}}) {
    CallerState s;
    kv::parseChain(with(kChain, {{20, speed}}), kNow, s);
    EXPECT_EQ(s.BaudRate, baud) << speed;
  }
  // "10" and "ANSI 1" both turn graphics on, so the line is not simply compared with "1". An empty
  // line means off.
  for (auto [graphics, ansi] : std::initializer_list<std::pair<const char*, int16_t>>{
           {"0", 0}, {"", 0}, {"10", -1}, {"ANSI 1", -1}}) {
    CallerState s;
    kv::parseChain(with(kChain, {{14, graphics}}), kNow, s);
    EXPECT_EQ(s.AnsiMode, ansi) << graphics;
  }
  // One line is enough and raises no error. The missing speed stays empty and does not become
  // LOCAL, unlike in an empty SFDOORS.DAT.
  CallerState few;
  kv::parseChain({"5"}, kNow, few);
  EXPECT_EQ(few.UserRecord, 5);
  EXPECT_EQ(few.BaudRate, "");
  EXPECT_EQ(few.StartMinutesLeft, 0);
}

// ------------------------------------------------------------ USERINFO.DAT

TEST(UserInfo, ReplacesWhatItCarriesAndNothingElse) {
  CallerState cs;
  kv::DoorSysKept kept;
  // The order matters: DOOR.SYS fills the whole state first, then USERINFO.DAT writes over its own
  // fields. The port and the city come through because the second file has no line for them.
  kv::parseDoorSys(kDoorSys, cs, kept);
  kv::parseUserInfo({" JANE ROE ", "LOCAL", "X", "N", "Y", "09:05 extra", "Y", "75", "", "", "", "",
                     "", "", "JR"},
                    cs);
  EXPECT_EQ(cs.UserName, "JANE ROE");
  EXPECT_EQ(cs.BaudRate, "LOCAL");
  EXPECT_EQ(cs.AnsiSupportText, "N");
  EXPECT_EQ(cs.ErrorCorrected, 1);
  EXPECT_EQ(cs.LogonTime, "09:05");
  EXPECT_EQ(cs.LogonMinute, 545);
  EXPECT_EQ(cs.StartMinutesLeft, 75);
  EXPECT_EQ(cs.UserAlias, "JR");
  EXPECT_EQ(cs.ComPort, 2);  // DOOR.SYS's
  EXPECT_EQ(cs.UserCity, "SPRINGFIELD, IL");

  // A speed on line 2 makes the caller remote even after DOOR.SYS's COM0:.
  CallerState remote;
  kv::parseDoorSys(with(kDoorSys, {{1, "COM0:"}}), remote, kept);
  kv::parseUserInfo({"JANE ROE", "14400"}, remote);
  // Comes after both readers, so it works on the 14400 and not on the LOCAL that "COM0:" had put
  // into BaudRate.
  kv::normaliseAfterReading(remote);
  EXPECT_EQ(remote.BaudRate, "14400");
  EXPECT_EQ(remote.LocalMode, 0);
  EXPECT_EQ(remote.UserAlias, "");        // a missing line is an empty text
  EXPECT_EQ(remote.StartMinutesLeft, 0);  // and a zero number
}

// -------------------------------------------------------------- GTUSER.BBS

const std::string kGtUser = "a JOHN DE;WITT PW 19200,2400 ANSI 12-20-94 60 45 X 13:52";

// The levels run backwards through each group: z to a is 1 to 26, Z to A is 27 to 52, 9 to 0 is 53
// to 62, and the other characters tried give 63. So 'a' is 'z' - 'a' + 1 = 26.
TEST(GtUser, LevelFromTheFirstCharacter) {
  for (auto [c, level] : std::initializer_list<std::pair<char, int32_t>>{
           {'z', 1}, {'a', 26}, {'Z', 27}, {'A', 52}, {'9', 53}, {'0', 62}, {'*', 63}, {'~', 63}}) {
    EXPECT_EQ(kv::gtUserLevel(c), level) << c;
  }
}

TEST(GtUser, WordsOfTheLine) {
  CallerState cs;
  kv::parseGtUser(kGtUser, kNow, cs);
  EXPECT_EQ(cs.SecurityLevel, 26);
  EXPECT_EQ(cs.FirstName, "JOHN");
  // A semicolon stands for a blank inside a word, as blanks separate the words of the line.
  // "DE;WITT" is one word and becomes "DE WITT".
  EXPECT_EQ(cs.LastName, "DE WITT");
  EXPECT_EQ(cs.UserName, "JOHN DE WITT");
  EXPECT_EQ(cs.PortSpeed, "19200");
  EXPECT_EQ(cs.BaudRate, "2400");
  EXPECT_EQ(cs.AnsiMode, -1);
  EXPECT_EQ(cs.LastCallDate, "12-20-94");
  EXPECT_EQ(cs.LogonTime, "13:52");
  EXPECT_EQ(cs.LogonMinute, 832);
  EXPECT_EQ(cs.StartMinutesLeft, 35);  // min(60, 45) less 10 minutes since the logon
  EXPECT_EQ(cs.DisplayOn, -1);
}

// Without a comma the speed word is the caller's speed and PortSpeed stays empty. The minutes are
// the smaller limit less the time since logon: min(30, 45) - 2 = 28 in the first row. In the last
// row 23:50 is minute 1430, and 842 - 1430 = -588, so 60 grows to 648. ANSI must be in capitals.
TEST(GtUser, SpeedAnsiAndMinutes) {
  struct Case {
    std::string line;
    const char* portSpeed;
    const char* baud;
    int16_t ansi;
    int16_t minutes;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"A J D P 2400 ANSI 12-20-94 30 45 X 14:00", "", "2400", -1, 28},
           {"A J D P LOCAL MONO 12-20-94 60 45 X 14:02", "", "LOCAL", 0, 45},
           {"A J D P 19200,LOCAL ansi 12-20-94 60 45 X 14:02", "19200", "LOCAL", 0, 45},
           // A call that began before midnight: the difference is negative and adds.
           {"A J D P 2400 ANSI 12-20-94 60 90 X 23:50", "", "2400", -1, 60 + 588},
       }) {
    CallerState cs;
    kv::parseGtUser(c.line, kNow, cs);
    EXPECT_EQ(cs.PortSpeed, c.portSpeed) << c.line;
    EXPECT_EQ(cs.BaudRate, c.baud) << c.line;
    EXPECT_EQ(cs.AnsiMode, c.ansi) << c.line;
    EXPECT_EQ(cs.StartMinutesLeft, c.minutes) << c.line;
  }
}

// The complete line has eleven words, the logon time last. The longest one here stops after eight,
// and each shortage ends in error 5.
TEST(GtUser, ALineTooShortForItsWordsIsAnError) {
  for (const char* line : {"", "   ", "a JOHN DOE", "a JOHN DOE PW 2400 ANSI 12-20-94 60"}) {
    CallerState cs;
    EXPECT_EQ(errorOf([&] { kv::parseGtUser(line, kNow, cs); }), 5) << line;
  }
}

// ------------------------------------------------------------ hostile input

// Whatever a board leaves on a line, every format ends in a state or in a
// run-time error for the trap, never in anything else.
TEST(AnyFormat, OddLinesGiveAStateOrAnErrorNumber) {
  // The NULs are made with a count, since a literal would end at the first one. The numbers with
  // large exponents go beyond what a floating-point value can hold, except "0e999", which is still
  // zero.
  const std::vector<std::string> odd{
      "",      std::string(3, '\0'), std::string(5000, 'X'), "1e999", "-1e999",
      "0e999", "9999999999",         "\x1a\xff\x80",         ":",     " ",
      ",,,",   "COM1:\r\n"};
  for (const auto& text : odd) {
    // 13 and 52 are the full lengths of DORINFOx.DEF and DOOR.SYS; 0 and 1 are too short for most
    // formats and 60 is longer than the samples.
    for (size_t count : {0, 1, 13, 52, 60}) {
      const Lines lines(count, text);
      // A parse that succeeds passes, and so does one that ends in error 5, 6 or 62. Another
      // exception type is not caught here and fails the test.
      auto tolerated = [&](const std::function<void()>& parse) {
        try {
          parse();
        } catch (const pc::DosError& e) {
          EXPECT_TRUE(e.number() == 5 || e.number() == 6 || e.number() == 62) << e.number();
        }
      };
      // One state serves all the parsers of a round, so the later ones also start from whatever an
      // earlier one left, half filled if it ended in an error.
      CallerState cs;
      // The path gets the odd text too, because DORINFOx.DEF takes its node number from there.
      cs.DropFilePath = text;
      kv::DoorSysKept d;
      kv::CallInfoKept c;
      kv::DorInfoKept o;
      kv::SfDoorsKept f;
      // The writer shares the call with the reader, so it runs only when the reading succeeded,
      // and its own errors are held to the same numbers.
      tolerated([&] {
        kv::parseDoorSys(lines, cs, d);
        kv::serialiseDoorSys(cs, d);
      });
      tolerated([&] {
        kv::parseCallInfo(lines, cs, c);
        kv::serialiseCallInfo(cs, c);
      });
      tolerated([&] {
        kv::parseDorInfo(lines, kNow, cs, o);
        kv::serialiseDorInfo(cs, o);
      });
      tolerated([&] {
        kv::parseSfDoors(lines, kNow, cs, f);
        kv::serialiseSfDoors(cs, f);
      });
      tolerated([&] { kv::parseChain(lines, kNow, cs); });
      tolerated([&] { kv::parseUserInfo(lines, cs); });
      // With a count of 0 there is no first line to take, so an empty one stands in.
      tolerated([&] { kv::parseGtUser(count ? lines[0] : "", kNow, cs); });
      // A one-word text makes this a line of twelve words, enough to get past the word count that
      // ends the short lines in error 5 and to reach the conversions behind it.
      tolerated([&] { kv::parseGtUser("a " + text + " b c d e f g h i j " + text, kNow, cs); });
    }
  }
}

// Every format: a number line the door only keeps or copies back never stops
// the door, and comes back as the board wrote it (after the format's own
// trimming); CHAIN.TXT's unused numbers never stop it either.
TEST(AnyFormat, CopiedNumbersNeverStopTheDoorAndComeBackAsRead) {
  const char* huge = "99999999999999999999999";
  // Twenty-three nines exceed 64 bits, 40000 exceeds 16 and -2147483649 exceeds 32. The rest try
  // what a number would lose: outer blanks and leading zeros, a fraction, and text that is no
  // number.
  for (const char* text : {huge, "40000", "-2147483649", " 0017 ", "12.5", "x"}) {
    SCOPED_TRACE(text);
    for (size_t line : {8, 13, 14, 15, 16, 23}) {
      auto r = readCallInfo(with(kCallInfo, {{line, text}}));
      // CALLINFO.BBS lines must match to the last blank, so " 0017 " is compared untrimmed.
      // SFDOORS.DAT below trims its lines, and the expected text is trimmed the same way.
      EXPECT_EQ(kv::serialiseCallInfo(r.cs, r.kept)[line - 1], text) << "CALLINFO.BBS " << line;
    }
    for (size_t line : {1, 8, 14, 16, 25, 26, 28, 29, 30}) {
      auto r = readSfDoors(with(kSfDoors, {{line, text}}));
      EXPECT_EQ(kv::serialiseSfDoors(r.cs, r.kept)[line - 1], kv::trim(text))
          << "SFDOORS.DAT " << line;
    }
    for (size_t line : {1, 10, 26, 28}) {
      CallerState cs;
      // With no lines written back for this format, the check is that the reading raises nothing.
      EXPECT_NO_THROW(kv::parseChain(with(kChain, {{line, text}}), kNow, cs))
          << "CHAIN.TXT " << line;
    }
  }
  // SFDOORS.DAT line 15 is the logon time, which the door shows: it keeps the
  // 32-bit rule, but goes back as read.
  auto r = readSfDoors(with(kSfDoors, {{15, "034500"}}));
  EXPECT_EQ(r.cs.LogonTime, "9:35");
  EXPECT_EQ(kv::serialiseSfDoors(r.cs, r.kept)[14], "034500");
  // Line 16 less the minutes of earlier runs is a number the door made.
  r = readSfDoors(with(kSfDoors, {{16, "0100"}}));
  // Nothing is taken off, so the text stands with its leading zero. Once 12 minutes are subtracted
  // the line is a new number, 88, and the form the board used is gone.
  EXPECT_EQ(kv::serialiseSfDoors(r.cs, r.kept)[15], "0100");
  r.cs.PriorMinutesUsed = 12;
  EXPECT_EQ(kv::serialiseSfDoors(r.cs, r.kept)[15], "88");
}

// ------------------------------------------------------------- round trips

// A file in the form the door writes comes back byte for byte when nothing
// changed during the visit.
TEST(RoundTrip, UnchangedVisitWritesTheSameLines) {
  {
    CallerState cs;
    kv::DoorSysKept kept;
    kv::parseDoorSys(kDoorSys, cs, kept);
    cs.MinutesLeft = cs.StartMinutesLeft;
    EXPECT_EQ(kv::serialiseDoorSys(cs, kept), kDoorSys);
  }
  {
    CallerState cs;
    kv::CallInfoKept kept;
    kv::parseCallInfo(kCallInfo, cs, kept);
    cs.MinutesLeft = cs.StartMinutesLeft;
    EXPECT_EQ(kv::serialiseCallInfo(cs, kept), kCallInfo);
  }
  {
    Lines canonical = with(kDorInfo, {{1, "KELVARN TAPE BBS"}, {11, " 110"}, {12, " 45"}});
    CallerState cs;
    cs.DropFilePath = "DORINFO1.DEF";
    kv::DorInfoKept kept;
    kv::parseDorInfo(canonical, kNow, cs, kept);
    kv::normaliseAfterReading(cs);
    cs.MinutesLeft = cs.StartMinutesLeft;
    EXPECT_EQ(kv::serialiseDorInfo(cs, kept), canonical);
  }
  {
    Lines canonical = with(kSfDoors, {{27, "0"}});
    CallerState cs;
    kv::SfDoorsKept kept;
    kv::parseSfDoors(canonical, kNow, cs, kept);
    cs.MinutesLeft = cs.StartMinutesLeft;
    EXPECT_EQ(kv::serialiseSfDoors(cs, kept), canonical);
  }
}

}  // namespace
