// The record formats of kinds 1 and 2 field by field: what the readers take
// from the bytes, what the writers change and what they leave as it was.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dropfiles/pcboard.h"
#include "dropfiles/pcboard_builder.h"
#include "pc/error.h"
#include "run/callerstate.h"

namespace {

using kvtest::readI16;
using kvtest::readI32;
using kvtest::Record;

// A record of distinct bytes, so that any byte a writer touches by mistake shows.
std::string pattern(size_t length) {
  std::string s(length, '\0');
  // Seven shares no factor with 256, so no value comes twice within 256 bytes: offset 0 holds 3,
  // offset 1 holds 10, offset 39 holds 20. In the 258-byte records the last two offsets repeat the
  // first two.
  for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

// The offsets at which two records differ.
std::set<size_t> changedOffsets(const std::string& a, const std::string& b) {
  std::set<size_t> out;
  // Stops at the end of the shorter record, so a difference in length is not reported here. The
  // callers assert the size of the written record first.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out.insert(i);
  return out;
}

// Both ends of a span belong to it: {54, 55} is one 16-bit field and {11, 11} a single byte.
std::set<size_t> range(std::initializer_list<std::pair<size_t, size_t>> spans) {
  std::set<size_t> out;
  for (auto [from, to] : spans)
    for (size_t i = from; i <= to; ++i) out.insert(i);
  return out;
}

// The seconds are fixed at 33 and the clock defaults to 14:02, so tests that only care about the
// date can leave the time out.
pc::LocalTime at(int y, int mo, int d, int h = 14, int mi = 2) { return {y, mo, d, h, mi, 33, 0}; }

TEST(PcbSysRead, FieldsThatNeedWork) {
  // Each row sets a few fields in a blank record, parses it into a fresh CallerState and checks
  // only the members those fields feed. The name in `what` shows up in the trace when a check
  // fails.
  struct Case {
    const char* what;
    Record rec;
    std::function<void(const kv::CallerState&)> check;
  };
  const std::vector<Case> cases{
      {"flags are on only as -1",
       Record(128)
           .text(0, 2, "-1")
           .text(2, 2, "1")
           .text(4, 2, " 0")
           .text(6, 2, "-1")
           .text(9, 2, "-1"),
       [](const kv::CallerState& cs) {
         EXPECT_EQ(cs.DisplayOn, -1);
         // The field holds "1" followed by a blank, which would count as true for a plain non-zero
         // test. Only the number -1 turns one of these flags on.
         EXPECT_EQ(cs.PrinterOn, 0);
         EXPECT_EQ(cs.PageBell, 0);
         EXPECT_EQ(cs.CallerAlarm, -1);
         EXPECT_EQ(cs.ErrorCorrected, 1);  // a switch, not a toggle
       }},
      {"graphics only for an upper-case Y", Record(128).text(11, 1, "y"),
       [](const kv::CallerState& cs) {
         // The lower-case y at offset 11 is not accepted, and both the letter and the ANSI switch
         // follow from that one byte.
         EXPECT_EQ(cs.GraphicsText, "N");
         EXPECT_EQ(cs.AnsiMode, 0);
       }},
      {"speeds trimmed of blanks and NULs, the connect speed upper-cased",
       Record(128).text(13, 5, " 2400", '\0').text(18, 5, "Local"),
       [](const kv::CallerState& cs) {
         EXPECT_EQ(cs.PortSpeed, "2400");
         EXPECT_EQ(cs.BaudRate, "LOCAL");
       }},
      {"a connect speed of NULs is none", Record(128).text(18, 5, "", '\0'),
       [](const kv::CallerState& cs) { EXPECT_EQ(cs.BaudRate, ""); }},
      {"signed little-endian numbers",
       Record(128).i16(23, -1).i16(52, 1439).i16(63, -3).i16(109, 32767),
       [](const kv::CallerState& cs) {
         EXPECT_EQ(cs.UserRecord, -1);
         EXPECT_EQ(cs.LogonMinute, 1439);
         // The field counts kilobytes: -3 * 1024 = -3072. At the top of its range 32767 * 1024 =
         // 33553408, so the member has to be wider than 16 bits.
         EXPECT_EQ(cs.DownloadBytesAllowed, -3072);
         EXPECT_EQ(cs.StartMinutesLeft, 32767);
       }},
      {"the largest allowance in kilobytes still fits", Record(128).i16(63, 32767),
       [](const kv::CallerState& cs) { EXPECT_EQ(cs.DownloadBytesAllowed, 33553408); }},
      {"node is a character code, the port a digit", Record(128).byte(111, 200).text(125, 1, "3"),
       [](const kv::CallerState& cs) {
         // A byte above 127 must be widened without its sign; as a signed char 200 would come out
         // as -56. The port beside it is text instead, so the character 3 means port 3.
         EXPECT_EQ(cs.NodeNumber, 200);
         EXPECT_EQ(cs.ComPort, 3);
       }},
      {"a port character that is no digit is 0", Record(128).byte(125, 0),
       [](const kv::CallerState& cs) { EXPECT_EQ(cs.ComPort, 0); }},
      {"names trimmed, the logon time as it is",
       Record(128).text(25, 15, " JOHN", '\0').text(84, 25, "  JOHN Q PUBLIC").text(56, 5, " 9:05"),
       [](const kv::CallerState& cs) {
         EXPECT_EQ(cs.FirstName, "JOHN");
         EXPECT_EQ(cs.UserName, "JOHN Q PUBLIC");
         // The leading blank stays, unlike in the two names above, which lose blanks and NULs.
         EXPECT_EQ(cs.LogonTime, " 9:05");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kv::CallerState cs;
    kv::parsePcbSys(c.rec, kv::DropKind::PcbSys, cs);
    c.check(cs);
  }
}

TEST(PcbSysRead, KindTwoTakesNameMinutesAndPasswordElsewhere) {
  const Record r = Record(128)
                       .text(18, 5, "9600")
                       .text(25, 15, "JANE")
                       .text(40, 12, "PW")
                       .i16(54, 17)
                       .text(84, 25, "JOHN");
  kv::CallerState one, two;
  // These three members are filled beforehand so that the checks below can tell a value left alone
  // from one that was overwritten. The record holds a different value for each of them.
  two.UserName = "FROM USERS.SYS";
  two.UserPassword = "KEPT";
  two.MinutesUsed = 3;
  kv::parsePcbSys(r, kv::DropKind::PcbSys, one);
  kv::parsePcbSys(r, kv::DropKind::UsersSys, two);
  EXPECT_EQ(one.UserName, "JOHN");
  EXPECT_EQ(one.UserPassword, "PW");
  EXPECT_EQ(one.MinutesUsed, 17);
  EXPECT_EQ(two.UserName, "FROM USERS.SYS");
  EXPECT_EQ(two.UserPassword, "KEPT");
  EXPECT_EQ(two.MinutesUsed, 3);
  // The first name comes from offset 25 for kind two as well; it is not among the members that
  // kind takes elsewhere.
  EXPECT_EQ(two.FirstName, "JANE");
}

TEST(PcbSysWrite, ReturnChangesOnlyItsFields) {
  const std::string read = pattern(128);
  kv::CallerState cs;
  cs.DisplayOn = -1;
  cs.PrinterOn = 0;
  cs.PageBell = -1;
  cs.CallerAlarm = 0;
  cs.SysopChar = "S";
  cs.GraphicsText = "Y";
  cs.MinutesUsed = 24;
  cs.DownloadBytesAllowed = 2047;  // 1 kilobyte, rounded down
  cs.MinutesLeft = 53;
  for (int16_t kind : {1, 2}) {
    SCOPED_TRACE(kind);
    cs.DropFileType = kind;
    const std::string out = kv::serialisePcbSys(cs, read);
    ASSERT_EQ(out.size(), 128u);
    // Four flags of two characters each, with 0 written as a blank and the digit, and then the
    // sysop character at offset 8.
    EXPECT_EQ(out.substr(0, 9), "-1 0-1 0S");
    EXPECT_EQ(out[11], 'Y');
    EXPECT_EQ(readI16(out, 54), 24);
    EXPECT_EQ(readI16(out, 63), 1);
    EXPECT_EQ(readI16(out, 109), 53);
    // The kept text at 80 holds no blanks here, so its left-alignment
    // changes nothing either.
    auto expected = range({{0, 8}, {11, 11}, {54, 55}, {63, 64}, {109, 110}});
    // This works one way only: no offset outside the set may change. An offset inside it may
    // happen to keep its byte, so the values themselves are checked above.
    for (size_t off : changedOffsets(read, out)) EXPECT_TRUE(expected.count(off)) << off;
  }
}

TEST(PcbSysWrite, KeptTextAtEightyIsLeftAlignedForKindOneOnly) {
  const std::string read = Record(128).text(80, 4, " AB");
  kv::CallerState cs;
  cs.DropFileType = 1;
  EXPECT_EQ(kv::serialisePcbSys(cs, read).substr(80, 4), "AB  ");
  cs.DropFileType = 2;
  EXPECT_EQ(kv::serialisePcbSys(cs, read).substr(80, 4), " AB ");
}

TEST(PcbSysWrite, AllowanceBackInKilobytesTruncated) {
  kv::CallerState cs;
  for (auto [bytes, kb] : std::initializer_list<std::pair<int32_t, int>>{
           {0, 0}, {1023, 0}, {1024, 1}, {2097152, 2048}, {-1025, -1}, {33553408, 32767}}) {
    // Division goes toward zero: -1025 bytes gives -1, where rounding down would give -2. 1023
    // bytes gives 0.
    cs.DownloadBytesAllowed = bytes;
    EXPECT_EQ(readI16(kv::serialisePcbSys(cs, pattern(128)), 63), kb) << bytes;
  }
  // More than the field holds is Overflow.
  cs.DownloadBytesAllowed = 32768 * 1024;
  // 32768 * 1024 bytes is 32768 kilobytes, one more than a signed 16-bit field holds. The writer
  // has to throw rather than wrap to -32768, and a normal return is counted as a failure.
  try {
    kv::serialisePcbSys(cs, pattern(128));
    ADD_FAILURE() << "no error";
  } catch (const pc::DosError& e) {
    EXPECT_EQ(e.number(), pc::err::Overflow);
  }
}

TEST(PcbSysWrite, LogoffLeavesFlagsSysopCharAndBlanks) {
  kv::CallerState cs;
  cs.LogoffRequested = 1;
  cs.DisplayOn = 0;
  cs.PrinterOn = -1;
  cs.PageBell = 0;
  cs.CallerAlarm = -1;
  cs.SysopChar = "";  // an empty sysop flag is a blank
  cs.MinutesLeft = 40;
  // Eight characters of flags and 120 blanks make the 128 bytes. Nothing of the old record
  // survives at logoff, and the 40 minutes left are not written either, in contrast to the return
  // to the board.
  EXPECT_EQ(kv::serialisePcbSys(cs, pattern(128)), " 0-1 0-1" + std::string(120, ' '));
}

TEST(PcbDat, LinesTwentyNineAndThirtyAsTheyAre) {
  std::vector<std::string> lines(90, "x");
  lines[28] = "C:\\PCB\\MAIN\\USERS ";
  lines[29] = "C:\\PCB\\MAIN\\CALLER";
  kv::CallerState cs;
  kv::parsePcbDat(lines, cs);
  EXPECT_EQ(cs.UsersFilePath, "C:\\PCB\\MAIN\\USERS ");
  EXPECT_EQ(cs.CallerLogPath, "C:\\PCB\\MAIN\\CALLER");
  // With 89 lines both wanted lines are still there, yet the read must fail: the file has to be
  // complete, not just long enough for the two paths.
  lines.pop_back();
  try {
    kv::parsePcbDat(lines, cs);
    ADD_FAILURE() << "89 lines read";
  } catch (const pc::DosError& e) {
    EXPECT_EQ(e.number(), pc::err::InputPastEnd);
  }
}

TEST(Paths, BesideTheDropFile) {
  EXPECT_EQ(kv::pcbDatPathFor("C:\\PCB\\PCBOARD.SYS"), "C:\\PCB\\PCBOARD.DAT");
  // Blanks around the path go first; otherwise the last three characters, which give way to DAT,
  // would not be the extension. A path of fewer than three characters leaves DAT alone, as the
  // next check shows.
  EXPECT_EQ(kv::pcbDatPathFor(" C:\\PCB\\PCBOARD.SYS  "), "C:\\PCB\\PCBOARD.DAT");
  EXPECT_EQ(kv::pcbDatPathFor("AB"), "DAT");
  EXPECT_EQ(kv::pcbSysPathBeside("C:\\PCB\\USERS.SYS"), "C:\\PCB\\PCBOARD.SYS");
  // Only the nine characters of USERS.SYS at the end are replaced, so the PCB in front of them
  // stays in the name.
  EXPECT_EQ(kv::pcbSysPathBeside("C:\\PCB\\PCBUSERS.SYS"), "C:\\PCB\\PCBPCBOARD.SYS");
}

TEST(UsersRead, LastCallDateFromYearMonthDay) {
  for (auto [field, date] : std::initializer_list<std::pair<const char*, const char*>>{
           {"941220", "12-20-94"}, {" 41220", "22-0-41"}, {"", "--"}, {"000101", "01-01-00"}}) {
    kv::CallerState cs;
    kv::parseUsers(Record(400).text(87, 6, field), kv::DropKind::UsersSys, cs);
    // The field is trimmed before it is cut into year, month and day. " 41220" becomes "41220",
    // which splits into 41, 22 and 0 and gives "22-0-41". An empty field leaves just the two
    // dashes.
    EXPECT_EQ(cs.LastCallDate, date) << field;
  }
}

TEST(UsersRead, KindTwoTakesOnlyTheDates) {
  const Record r = Record(400, '\0')
                       .text(25, 24, "CITY")
                       .text(87, 6, "941220")
                       .text(101, 6, "9412  ")
                       .byte(107, 250)
                       .i16(108, -2)
                       .byte(110, 255)
                       .i16(111, 300)
                       .i16(113, 400)
                       .text(123, 30, "COMMENT", '\0')
                       .text(185, 6, "99");
  kv::CallerState one, two;
  kv::parseUsers(r, kv::DropKind::PcbSys, one);
  kv::parseUsers(r, kv::DropKind::UsersSys, two);
  EXPECT_EQ(one.UserCity, "CITY");
  EXPECT_EQ(one.SecurityLevel, 250);  // a byte: never negative
  EXPECT_EQ(one.TimesOn, -2);
  EXPECT_EQ(one.PageLength, 255);
  EXPECT_EQ(one.Uploads, 300);
  EXPECT_EQ(one.Downloads, 400);
  EXPECT_EQ(one.UserComment, std::string("COMMENT") + std::string(23, '\0'));  // untrimmed
  for (const auto* cs : {&one, &two}) {
    EXPECT_EQ(cs->LastCallDate, "12-20-94");
    EXPECT_EQ(cs->LastScanDate, "9412  ");  // untrimmed
    EXPECT_EQ(cs->ExpireDate, "99    ");
  }
  // For kind two these members keep their defaults although the record has values for them;
  // parseUsersSys is the reader that fills them from USERS.SYS.
  EXPECT_EQ(two.UserCity, "");
  EXPECT_EQ(two.SecurityLevel, 0);
  EXPECT_EQ(two.UserComment, "");
}

TEST(UsersSysRead, NulsBecomeBlanksInTheNameFields) {
  // The length 13 is given because the name has NULs inside it, and a plain C string would end
  // after JOHN. The fields padded with NULs check that the padding is trimmed off once it has
  // become blanks.
  const Record r = Record(258, '\0')
                       .raw(40, std::string("JOHN\0Q\0PUBLIC", 13))
                       .text(66, 25, " SPRINGFIELD", '\0')
                       .text(91, 13, "PW", '\0')
                       .text(104, 14, "217-555-0102", '\0')
                       .text(118, 14, " 217-555-0101")
                       .byte(140, 1)
                       .text(141, 1, "Z")
                       .i16(145, -1)
                       .i16(147, 42)
                       .byte(149, 200)
                       .i16(150, -5)
                       .i16(152, 7)
                       .text(158, 31, std::string_view("A\0COMMENT", 9), '\0')
                       .i32(254, 0x12345);
  kv::CallerState cs;
  kv::parseUsersSys(r, cs);
  EXPECT_EQ(cs.UserName, "JOHN Q PUBLIC");
  EXPECT_EQ(cs.UserCity, "SPRINGFIELD");
  EXPECT_EQ(cs.UserPassword, "PW");
  EXPECT_EQ(cs.DataPhone, "217-555-0102");
  EXPECT_EQ(cs.HomePhone, "217-555-0101");
  EXPECT_EQ(cs.ExpertMode, "Y");
  EXPECT_EQ(cs.Protocol, "Z");
  // The level is a signed 16-bit number in this record, so -1 is possible, whereas parseUsers
  // takes a single unsigned byte.
  EXPECT_EQ(cs.SecurityLevel, -1);
  EXPECT_EQ(cs.TimesOn, 42);
  EXPECT_EQ(cs.PageLength, 200);
  EXPECT_EQ(cs.Uploads, -5);
  EXPECT_EQ(cs.Downloads, 7);
  EXPECT_EQ(cs.UserComment, "A COMMENT");
  EXPECT_EQ(cs.MessagesLeft, 0x2345);  // the low 16 bits
  // Expert mode is the number 1, not a letter.
  kv::parseUsersSys(Record(258).text(140, 1, "Y"), cs);
  // The same state still held "Y" from the first record, so this also shows that the reader sets
  // the member both ways.
  EXPECT_EQ(cs.ExpertMode, "N");
}

TEST(BoardDate, DaysTheBoardsWay) {
  struct Case {
    pc::LocalTime t;
    int number;
  };
  // The rows agree with the whole part of 365.25 times the years since 1900, plus the day of a
  // 365-day year. For 15 March 1994 that is 34333 + 59 + 15 = 34407.
  for (auto c : std::initializer_list<Case>{
           {at(1994, 3, 15), 34407},
           {at(1994, 12, 21), 34688},
           {at(1900, 1, 1), 1},
           {at(1999, 12, 31), 36524},
           // No leap day inside the year: 29 February and 1 March are one day.
           {at(2000, 2, 29), 36585},
           {at(2000, 3, 1), 36585},
           {at(2024, 3, 15), 45365},
           // Past 65535 only the low 16 bits are stored.
           {at(2079, 12, 31), 65744 - 65536},
       }) {
    EXPECT_EQ(kv::boardDateNumber(c.t), c.number) << c.t.year << "-" << c.t.month << "-" << c.t.day;
  }
}

// A state whose values all fit their fields, so each write test changes only the member it is
// about and any error comes from that member.
kv::CallerState usersSysState() {
  kv::CallerState cs;
  cs.Protocol = "Z";
  cs.SecurityLevel = 110;
  cs.PageLength = 24;
  cs.Uploads = 5;
  cs.Downloads = 9;
  // The count must equal the low half of what the record holds, or the writer would store it
  // sign-extended and change offsets 256 and 257, which the test of changed offsets does not
  // allow.
  cs.MessagesLeft = readI16(pattern(258), 254);  // as read
  return cs;
}

TEST(UsersSysWrite, BothEndsChangeOnlyTheirFields) {
  const std::string read = pattern(258);
  for (int16_t logoff : {0, 1}) {
    SCOPED_TRACE(logoff);
    kv::CallerState cs = usersSysState();
    cs.LogoffRequested = logoff;
    const std::string out = kv::serialiseUsersSys(cs, read, at(1994, 3, 15, 9, 5));
    ASSERT_EQ(out.size(), 258u);
    EXPECT_EQ(out[39], 1);
    EXPECT_EQ(out.substr(134, 6), "09:05 ");
    EXPECT_EQ(out[141], 'Z');
    EXPECT_EQ(readI16(out, 145), 110);
    EXPECT_EQ(static_cast<uint8_t>(out[149]), 24);
    EXPECT_EQ(readI16(out, 150), 5);
    EXPECT_EQ(readI16(out, 152), 9);
    // The day number goes in only at logoff; on a return the old bytes stay. The casts are needed
    // because 34407 read as a signed 16-bit number is -31129.
    EXPECT_EQ(static_cast<uint16_t>(readI16(out, 132)),
              logoff ? 34407 : static_cast<uint16_t>(readI16(read, 132)));
    auto expected =
        range({{39, 39}, {132, 133}, {134, 139}, {141, 141}, {145, 146}, {149, 153}, {220, 221}});
    for (size_t off : changedOffsets(read, out)) EXPECT_TRUE(expected.count(off)) << off;
  }
}

TEST(UsersSysWrite, MinutesUsedToday) {
  struct Case {
    int16_t logoff, kept, adjust, used, prior;
    // At logoff the result is kept + adjust + used: 30 + 5 + 37 = 72. On a return the used minutes
    // are left out: 30 + 5 = 35. Either way it never drops below kept, so 30 - 30 + 20 = 20 is
    // stored as 30.
    int expected;
  };
  for (auto c : std::initializer_list<Case>{
           {1, 30, 5, 37, 12, 72},
           {0, 30, 5, 37, 12, 35},  // the board counts this call itself
           // The minutes of earlier runs change nothing: R and L, then Q or
           // G, give what the same 12 minutes without hand-overs give.
           {0, 100, 0, 12, 2, 100},
           {1, 100, 0, 12, 2, 112},
           // Never below the board's count, not even by the sysop's gift.
           {0, 30, -10, 20, 0, 30},
           {1, 30, -30, 20, 0, 30},
           {1, 32000, 0, 767, 0, 32767},
       }) {
    kv::CallerState cs = usersSysState();
    cs.LogoffRequested = c.logoff;
    cs.TimeAdjust = c.adjust;
    cs.MinutesUsed = c.used;
    cs.PriorMinutesUsed = c.prior;
    const std::string out =
        kv::serialiseUsersSys(cs, Record(258).i16(220, c.kept), at(1994, 3, 15));
    EXPECT_EQ(readI16(out, 220), c.expected) << c.logoff << " " << c.kept;
  }
  // Beyond 16 bits is Overflow.
  kv::CallerState cs = usersSysState();
  cs.LogoffRequested = 1;
  // 32000 + 768 = 32768, one past the last row of the table, which just fits.
  cs.MinutesUsed = 768;
  try {
    kv::serialiseUsersSys(cs, Record(258).i16(220, 32000), at(1994, 3, 15));
    ADD_FAILURE() << "no error";
  } catch (const pc::DosError& e) {
    EXPECT_EQ(e.number(), pc::err::Overflow);
  }
}

TEST(UsersSysWrite, WideNumbersGoBackAsTheirLow16Bits) {
  struct Case {
    int32_t value;
    int stored;
  };
  for (auto c : std::initializer_list<Case>{
           {32767, 32767}, {32768, -32768}, {65537, 1}, {-1, -1}, {70000, 70000 - 65536}}) {
    kv::CallerState cs = usersSysState();
    // These members are wider than their 16-bit fields, and here a value too large wraps without
    // an error: 70000 is stored as 4464. The allowance in PCBOARD.SYS and the minutes used today
    // throw instead.
    cs.SecurityLevel = c.value;
    cs.Uploads = c.value;
    cs.Downloads = c.value;
    const std::string out = kv::serialiseUsersSys(cs, pattern(258), at(1994, 3, 15));
    EXPECT_EQ(readI16(out, 145), c.stored) << c.value;
    EXPECT_EQ(readI16(out, 150), c.stored) << c.value;
    EXPECT_EQ(readI16(out, 152), c.stored) << c.value;
  }
}

TEST(UsersSysWrite, ThirtyTwoBitFieldsSurviveWhole) {
  const std::string read = Record(258).i32(154, 123456).i32(250, 70000).i32(254, 0x10004);
  kv::CallerState cs = usersSysState();
  kv::parseUsersSys(read, cs);
  // The reader keeps only the low half of 0x10004. As long as the count still matches that half,
  // the writer must leave all four bytes alone, or the upper half would be lost and 4 written
  // back.
  ASSERT_EQ(cs.MessagesLeft, 4);
  std::string out = kv::serialiseUsersSys(cs, read, at(1994, 3, 15));
  EXPECT_EQ(readI32(out, 154), 123456);
  EXPECT_EQ(readI32(out, 250), 70000);
  EXPECT_EQ(readI32(out, 254), 0x10004);
  // A changed count goes back sign-extended.
  cs.MessagesLeft = -2;
  out = kv::serialiseUsersSys(cs, read, at(1994, 3, 15));
  EXPECT_EQ(readI32(out, 254), -2);
}

TEST(UsersSysWrite, PageLengthMustBeAByte) {
  for (int16_t length : {0, 255, 256, -1, 1000}) {
    kv::CallerState cs = usersSysState();
    cs.PageLength = length;
    const bool fits = length >= 0 && length <= 255;
    try {
      const std::string out = kv::serialiseUsersSys(cs, pattern(258), at(1994, 3, 15));
      // Reaching this line means nothing was thrown, which is right only for 0 and 255. The
      // handler below makes the opposite check, so each length is tested whichever way the call
      // ends.
      EXPECT_TRUE(fits) << length;
      EXPECT_EQ(static_cast<uint8_t>(out[149]), length);
    } catch (const pc::DosError& e) {
      EXPECT_FALSE(fits) << length;
      EXPECT_EQ(e.number(), pc::err::IllegalFunctionCall) << length;
    }
  }
}

TEST(CallerLog, NameAndRecords) {
  kv::CallerState cs;
  cs.CallerLogPath = "C:\\PCB\\MAIN\\CALLER";
  for (auto [node, name] :
       std::initializer_list<std::pair<int16_t, const char*>>{{0, "C:\\PCB\\MAIN\\CALLER"},
                                                              {2, "C:\\PCB\\MAIN\\CALLER2"},
                                                              {12, "C:\\PCB\\MAIN\\CALLER12"},
                                                              {-1, "C:\\PCB\\MAIN\\CALLER"}}) {
    // A node number is added to the name in plain decimal only when it is above zero; 0 and -1
    // both give the bare path.
    cs.NodeNumber = node;
    EXPECT_EQ(kv::callerLogName(cs), name) << node;
  }

  cs.DoorName = "KELVARN";
  cs.MinutesUsed = 0;
  cs.NodeNumber = 2;
  cs.UserName = "  JOHN Q PUBLIC ";
  // The text must not be longer than 62 characters, because the subtraction is unsigned and would
  // wrap to a huge count.
  auto pad = [](std::string s) { return s + std::string(62 - s.size(), ' ') + "\r\n"; };
  EXPECT_EQ(
      kv::callerLogRecords(cs, at(1994, 3, 5, 9, 7)),
      (std::vector<std::string>{
          pad("      Logged off from (KELVARN)"), pad("      Minutes Used: 0"),
          pad("03-05-94 (09:07) (2) JOHN Q PUBLIC Off Normally"), std::string(62, '*') + "\r\n"}));

  // A negative count carries its sign; a line too long is cut at 62.
  cs.MinutesUsed = -5;
  cs.DoorName = std::string(60, 'D');
  const auto records = kv::callerLogRecords(cs, at(2001, 11, 30));
  // The opening text takes 23 characters, which leaves room for 39 of the 60 letters; the closing
  // bracket is cut off with the rest.
  EXPECT_EQ(records[0], "      Logged off from (" + std::string(39, 'D') + "\r\n");
  // The minus sign takes the place of the blank that stands before a count of zero or more, as in
  // "Minutes Used: 0" above.
  EXPECT_EQ(records[1], pad("      Minutes Used:-5"));
  EXPECT_EQ(records[2].substr(0, 9), "11-30-01 ");
  // Every record is 62 characters and a line end of two, whether its text was padded or cut.
  for (const auto& r : records) EXPECT_EQ(r.size(), 64u);
}

}  // namespace
