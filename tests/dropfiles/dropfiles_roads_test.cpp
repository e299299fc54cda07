// The reader and writer choice, and every road out of a drop file that
// cannot be used: the messages on the local screen, the pauses, the error
// trap with its LINTEL.ERR line.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dropfiles/getsys.h"
#include "dropfiles/putsys.h"
#include "pc/workfiles.h"
#include "run/callerstate.h"
#include "run/dropkind.h"
#include "run/numbers.h"
#include "support/rig.h"
#include "support/statedump.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Rig;

// A DOOR.SYS the door reads without complaint (line 1 COM2:, 60 minutes).
std::string doorSys(int lines = 52, const std::string& line15 = "110") {
  // Each line not set below holds "0", which also passes where a number is read. A count of 51
  // simply stops the text one line early, which is how the trap test gets its error 62.
  std::string s;
  for (int i = 1; i <= lines; ++i) {
    std::string v = "0";
    if (i == 1) v = "COM2:";
    if (i == 2) v = "19200";
    if (i == 10) v = "JOHN Q PUBLIC";
    if (i == 15) v = line15;
    if (i == 19) v = "60";
    s += v + "\r\n";
  }
  return s;
}

// Virtual milliseconds of PAUSESECS n: n times 18 ticks of the 18.2 Hz clock.
double pauseMs(int n) { return n * 18 * 1000 / 18.2065; }

// Screen text of every row, one string.
std::string screenText(const Rig& rig) {
  std::string s;
  // Rows count from 1, and trimming keeps the dump short when it is printed with a failed
  // assertion.
  for (int r = 1; r <= 25; ++r) s += kv::rtrim(rig.row(r)) + "\n";
  return s;
}

// The row holding `text` (0 when none).
int rowWith(const Rig& rig, const std::string& text) {
  // The search runs from the top, so the first match wins. Since rows start at 1, a result of 0
  // can only mean that the text is not on the screen.
  for (int r = 1; r <= 25; ++r)
    if (rig.row(r).find(text) != std::string::npos) return r;
  return 0;
}

TEST(DropFileKind, NameTestsInOrder) {
  struct Case {
    const char* path;
    int16_t kind;
  };
  // The end of the path decides: XDOOR.SYS still counts as kind 3, while DOOR.SYS.BAK gives 0. A
  // directory called DORINFO or DORINFO1 must not pass for the file name, and the DORINFO rows
  // show that the character after the name may be a digit, a letter or absent.
  for (auto c : std::initializer_list<Case>{
           {"C:\\PCB\\PCBOARD.SYS", 1},  {"C:\\PCB\\USERS.SYS", 2},
           {"C:\\PCB\\PCBUSERS.SYS", 2}, {"DOOR.SYS", 3},
           {"C:\\BBS\\XDOOR.SYS", 3},    {"C:\\DORINFO\\DOOR.SYS", 3},
           {"C:\\WC\\CALLINFO.BBS", 4},  {"C:\\WWIV\\CHAIN.TXT", 5},
           {"C:\\RA\\DORINFO1.DEF", 6},  {"C:\\RA\\DORINFO.DEF", 6},
           {"C:\\RA\\DORINFOA.DEF", 6},  {"DORINFO", 6},
           {"C:\\SF\\SFDOORS.DAT", 7},   {"C:\\BBS\\USERINFO.DAT", 8},
           {"C:\\GT\\GTUSER.BBS", 9},    {"", 0},
           {"C:\\BBS\\DOOR.SY", 0},      {"C:\\BBS\\DOOR.SYS.BAK", 0},
           {"C:\\BBS\\door.sys", 0},  // the start-up has upper-cased the path already
           {"C:\\DORINFO1\\X.DEF", 0},   {"C:\\BBS\\CALLER.TXT", 0}}) {
    EXPECT_EQ(kv::number(kv::dropFileKind(c.path)), c.kind) << c.path;
  }
}

// The cleaner keeps the drop files by the names the platform lists; every
// kind of the door's table must be among them, one name for each.
TEST(ReaderChoice, EveryKindHasItsNameInTheWorkFilesList) {
  // A name the door does not recognise puts 0 into this set, which the expected set never holds,
  // so the comparison fails.
  std::set<int16_t> kinds;
  for (std::string name : pc::workfiles::kDropFiles) {
    // A listed name may be a pattern, but the kind test wants a real file name. DORINFO*.DEF, for
    // example, would be tried as DORINFO1.DEF.
    if (const size_t star = name.find('*'); star != std::string::npos) name.replace(star, 1, "1");
    kinds.insert(kv::number(kv::dropFileKind("C:\\BBS\\" + name)));
  }
  std::set<int16_t> all;
  // Door32Sys serves as the highest kind here. A kind numbered above it would need this bound
  // moved, or its name in the list would make the sets differ.
  for (int16_t k = 1; k <= kv::number(kv::DropKind::Door32Sys); ++k) all.insert(k);
  EXPECT_EQ(kinds, all);
  // Sets swallow duplicates, so two names for one kind would pass the comparison above; only the
  // count of names shows them.
  EXPECT_EQ(std::size(pc::workfiles::kDropFiles), all.size());
}

TEST(ReaderChoice, ANameOfNoKnownKindEndsTheProgramWithTheConfigurationLines) {
  Rig rig;
  auto& door = *rig.door;
  door.cs.DropFilePath = "C:\\BBS\\CALLER.TXT";
  // The copy is taken once the path is set, so the later comparison lists only what the reader
  // itself changed.
  const kv::CallerState before = door.cs;
  const int64_t t0 = rig.clock.monotonicMs();
  // The result is 0 for this ending and also for one through the error trap, so it cannot tell the
  // two apart. The absence of LINTEL.ERR checked at the end does that.
  EXPECT_EQ(kvtest::runToEnd([&] { kv::READDROPFILE(door); }), 0);
  EXPECT_EQ(kv::rtrim(rig.row(1)), "");
  EXPECT_EQ(kv::rtrim(rig.row(2)),
            "Configuration error!  You must specify the path to one of the following:");
  EXPECT_EQ(kv::rtrim(rig.row(3)), "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,");
  EXPECT_EQ(kv::rtrim(rig.row(4)), "DORINFOx.DEF, SFDOORS.DAT, CHAIN.TXT, or GTUSER.BBS");
  EXPECT_GE(rig.screen.bells(), 1);
  // Two pause units make 36 ticks, about 1977 ms. The margin of 60 ms is a little more than one
  // tick of about 55 ms.
  EXPECT_NEAR(rig.clock.monotonicMs() - t0, pauseMs(2), 60);
  // Not even DropFileType changes here, unlike a file of a known kind that turns out too short.
  EXPECT_EQ(kvtest::dumpChanges(before, door.cs), "");
  EXPECT_FALSE(fs::exists(fs::path(rig.dir.path()) / "LINTEL.ERR"));
}

TEST(ReaderChoice, AFileTooShortToReadIsReportedOnTheLocalScreen) {
  // Colour and pause belong to the individual reader, so they are given for each row: DORINFO2.DEF
  // ends without any pause, the others wait three units.
  struct Case {
    const char* file;
    const char* path;
    uint8_t attr;  // of the message
    int pause;
    const char* changes;  // of the caller state
  };
  for (auto c :
       std::initializer_list<Case>{{"DOOR.SYS", "DOOR.SYS", 0x07, 3, "DropFileType=3\n"},
                                   {"CALLINFO.BBS", "CALLINFO.BBS", 0x0C, 3, "DropFileType=4\n"},
                                   {"DORINFO2.DEF", "DORINFO2.DEF", 0x0C, 0, "DropFileType=6\n"},
                                   {"door.sys", "DOOR.SYS", 0x07, 3, "DropFileType=3\n"},
                                   // The companion DOOR.SYS of a USERINFO.DAT.
                                   {"DOOR.SYS", "USERINFO.DAT", 0x07, 3, "DropFileType=3\n"}}) {
    SCOPED_TRACE(c.path);
    Rig rig;
    rig.write(c.file, "COM2:\r\n1920");  // 11 bytes: one short of readable
    auto& door = *rig.door;
    door.cs.DropFilePath = c.path;
    const kv::CallerState before = door.cs;
    const int64_t t0 = rig.clock.monotonicMs();
    EXPECT_EQ(kvtest::runToEnd([&] { kv::READDROPFILE(door); }), 0);
    // For USERINFO.DAT the companion is read first, so the message names DOOR.SYS and the recorded
    // kind is still 3. That USERINFO.DAT itself does not exist in this case never comes to light.
    const std::string shown = std::string("Error reading ") +
                              (std::string(c.path) == "USERINFO.DAT" ? "DOOR.SYS" : c.path);
    const int r = rowWith(rig, shown);
    // Must be an ASSERT: with r at 0 the row and cell lookups below would ask for a row that does
    // not exist.
    ASSERT_GT(r, 0) << screenText(rig);
    EXPECT_EQ(kv::rtrim(rig.row(r)), shown);
    EXPECT_EQ(rig.screen.cell(r, 1).attr, c.attr);
    EXPECT_GE(rig.screen.bells(), 1);
    // Three units are about 2966 ms; for a pause of 0 the whole run has to stay within the 60 ms
    // margin.
    EXPECT_NEAR(rig.clock.monotonicMs() - t0, pauseMs(c.pause), 60);
    // Nothing but the kind is taken from a file that cannot be read.
    EXPECT_EQ(kvtest::dumpChanges(before, door.cs), c.changes);
    EXPECT_FALSE(fs::exists(fs::path(rig.dir.path()) / "LINTEL.ERR"));
  }
}

TEST(ReaderChoice, FailuresInsideAReaderEndThroughTheErrorTrap) {
  // The expected numbers follow the cause: 53 for a file that is absent, 62 when the lines run
  // out, 6 for a number too large for its field and 5 for too few words on the GTUSER.BBS line.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* path;
    int16_t error;
  };
  // The range cases sit just past or well past a limit: 2147483648 is one more than a signed
  // 32-bit number holds, and 40000 exceeds the 16-bit 32767. The missing USERINFO.DAT case needs a
  // good DOOR.SYS, or the failure would come from the companion instead.
  const std::vector<Case> cases{
      {"missing DOOR.SYS", {}, "DOOR.SYS", 53},
      {"DOOR.SYS of 51 lines", {{"DOOR.SYS", doorSys(51)}}, "DOOR.SYS", 62},
      {"DOOR.SYS level beyond 32 bits", {{"DOOR.SYS", doorSys(52, "2147483648")}}, "DOOR.SYS", 6},
      {"USERINFO.DAT without its DOOR.SYS", {{"USERINFO.DAT", "JANE ROE\r\n"}}, "USERINFO.DAT", 53},
      {"missing USERINFO.DAT", {{"DOOR.SYS", doorSys()}}, "USERINFO.DAT", 53},
      {"missing CALLINFO.BBS", {}, "CALLINFO.BBS", 53},
      {"CALLINFO.BBS level beyond 32 bits",
       {{"CALLINFO.BBS", "JOHN\r\n3\r\nCITY\r\n9999999999\r\n"}},
       "CALLINFO.BBS",
       6},
      {"missing DORINFO1.DEF", {}, "DORINFO1.DEF", 53},
      {"DORINFO1.DEF minutes beyond 16 bits",
       {{"DORINFO1.DEF",
         "B\r\nS\r\nO\r\nCOM1\r\n2400 BAUD\r\n0\r\nJ\r\nP\r\nC\r\n1\r\n10\r\n40000\r\n"}},
       "DORINFO1.DEF",
       6},
      {"missing SFDOORS.DAT", {}, "SFDOORS.DAT", 53},
      {"CHAIN.TXT level beyond 32 bits",
       {{"CHAIN.TXT", "17\r\nA\r\nN\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n9999999999\r\n"}},
       "CHAIN.TXT",
       6},
      {"missing CHAIN.TXT", {}, "CHAIN.TXT", 53},
      {"GTUSER.BBS too few words", {{"GTUSER.BBS", "a JOHN DOE\r\n"}}, "GTUSER.BBS", 5},
      {"GTUSER.BBS empty", {{"GTUSER.BBS", ""}}, "GTUSER.BBS", 62},
      {"missing GTUSER.BBS", {}, "GTUSER.BBS", 53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    for (const auto& [name, bytes] : c.files) rig.write(name, bytes);
    auto& door = *rig.door;
    door.cs.DropFilePath = c.path;
    EXPECT_EQ(kvtest::runToEnd([&] { kv::READDROPFILE(door); }), 0);
    const std::string log = rig.read("LINTEL.ERR");
    // printNumber brings its own blanks around the digits, so error 6 appears as "ERROR #  6  in
    // Line" with two spaces on each side. This check also proves the log is not empty, without
    // which the first and last positions compared below would agree on "not found".
    EXPECT_NE(log.find("Lintelkit: ERROR # " + kv::printNumber(c.error) + " in Line"),
              std::string::npos)
        << log;
    // One report, from the innermost trap.
    EXPECT_EQ(log.find("Lintelkit:"), log.rfind("Lintelkit:")) << log;
  }
}

// A large board's caller above record 32767, with a "max files" line a
// board wrote wider than any number: the visit goes on, and the board's
// file gets both lines back byte for byte.
TEST(ReaderChoice, ValuesOnlyCopiedBackNeverStopTheDoorAndGoBackAsWritten) {
  Rig rig;
  std::string bytes = doorSys();
  // Lines count from 1 and line n must exist. For n = 2 the search finds the line end at offset 5,
  // after "COM2:", moves to 7 and replaces "19200" up to the next line end, which stays. Offsets
  // are found afresh on each call, so a replacement of another length does no harm to later ones.
  auto setLine = [&](int n, const std::string& v) {
    size_t at = 0;
    for (int i = 1; i < n; ++i) at = bytes.find("\r\n", at) + 2;
    bytes.replace(at, bytes.find("\r\n", at) - at, v);
  };
  setLine(26, "40000");
  setLine(46, "99999999999999999999999");
  rig.write("DOOR.SYS", bytes);
  auto& door = *rig.door;
  door.cs.DropFilePath = "DOOR.SYS";
  kv::READDROPFILE(door);  // returns: no Overflow
  EXPECT_EQ(door.cs.UserName, "JOHN Q PUBLIC");
  door.cs.MinutesLeft = 60;
  kv::WRITEDROPFILE(door);
  const std::string back = rig.read("DOOR.SYS");
  EXPECT_NE(back.find("\r\n0\r\n40000\r\n"), std::string::npos) << back;
  EXPECT_NE(back.find("\r\n99999999999999999999999\r\n"), std::string::npos) << back;
  EXPECT_FALSE(fs::exists(fs::path(rig.dir.path()) / "LINTEL.ERR"));
}

TEST(ReaderChoice, UserInfoReadsItsDoorSysFirstAndKeepsThePath) {
  Rig rig;
  fs::create_directories(fs::path(rig.dir.path()) / "node2");
  // The names on disk are lower case while the door's path is upper case with a backslash, so the
  // lookup has to bridge both.
  rig.write("node2/door.sys", doorSys());
  rig.write("node2/userinfo.dat", "JANE ROE\r\n2400\r\n");
  auto& door = *rig.door;
  door.cs.DropFilePath = "NODE2\\USERINFO.DAT";
  kv::READDROPFILE(door);
  // Reading the companion sets kind 3 on the way, so 8 here shows that the outer kind is put back.
  EXPECT_EQ(door.cs.DropFileType, 8);
  EXPECT_EQ(door.cs.DropFilePath, "NODE2\\USERINFO.DAT");
  // USERINFO.DAT overrides the JOHN Q PUBLIC of DOOR.SYS, whereas the port below can only come
  // from the "COM2:" of the companion.
  EXPECT_EQ(door.cs.UserName, "JANE ROE");
  EXPECT_EQ(door.cs.ComPort, 2);
  EXPECT_EQ(door.cs.StartMinutesLeft, 0);  // USERINFO.DAT line 8 is missing
}

TEST(ReaderChoice, GtUserTakesPortAndNodeFromTheConfiguration) {
  struct Case {
    const char* after;  // configuration lines after line 4
    int16_t port;
    int16_t node;
    const char* portText;
    const char* nextLine;  // what the main flow reads next ("" at the end)
  };
  // A missing line, a number below 1 or text such as COM3 leaves port or node at 1, while
  // ComPortText keeps the line as written. The last row shows that exactly two lines are consumed,
  // leaving RESERVED for the main flow.
  for (auto c :
       std::initializer_list<Case>{{"", 1, 1, "", ""},
                                   {"2\r\n", 2, 1, "2", ""},
                                   {"2\r\n3\r\n", 2, 3, "2", ""},
                                   {"0\r\n-4\r\n", 1, 1, "0", ""},
                                   {"COM3\r\n2\r\n", 1, 2, "COM3", ""},
                                   {"4\r\n7\r\nRESERVED\r\nY\r\n", 4, 7, "4", "RESERVED"}}) {
    SCOPED_TRACE(c.after);
    Rig rig;
    rig.write("GTUSER.BBS", "a JOHN DOE PW 2400 ANSI 12-20-94 60 45 X 14:00\r\n");
    auto& door = *rig.door;
    door.cs.DropFilePath = "GTUSER.BBS";
    door.config = pc::TextReader(std::string("GTUSER.BBS\r\nB\r\n3\r\n4\r\n") + c.after);
    // The reader takes its lines from wherever the configuration stands, so the first four must be
    // used up beforehand, as in the real start-up.
    for (int i = 0; i < 4; ++i) door.config->readLine();
    kv::READDROPFILE(door);
    EXPECT_EQ(door.cs.ComPort, c.port);
    EXPECT_EQ(door.cs.NodeNumber, c.node);
    EXPECT_EQ(door.cs.ComPortText, c.portText);
    EXPECT_EQ(door.cs.DropFileType, 9);
    // The end is tested before reading, so a configuration that is used up compares as an empty
    // line.
    EXPECT_EQ(door.config->eof() ? "" : door.config->readLine(), c.nextLine);
  }
  // A port number that does not fit is an error like any other.
  Rig rig;
  rig.write("GTUSER.BBS", "a JOHN DOE PW 2400 ANSI 12-20-94 60 45 X 14:00\r\n");
  rig.door->cs.DropFilePath = "GTUSER.BBS";
  // 99999 is more than a 16-bit port can hold. Unlike 0 or COM3 it is not replaced by 1 but ends
  // the program with error 6.
  rig.door->config = pc::TextReader("GTUSER.BBS\r\nB\r\n3\r\n4\r\n99999\r\n");
  for (int i = 0; i < 4; ++i) rig.door->config->readLine();
  EXPECT_EQ(kvtest::runToEnd([&] { kv::READDROPFILE(*rig.door); }), 0);
  EXPECT_NE(rig.read("LINTEL.ERR").find("ERROR #  6  in Line"), std::string::npos);
}

TEST(WriterChoice, NoReaderRanShowsTheMessageAndTheDoorEndGoesOn) {
  for (int16_t kind : {0, 11, -1}) {
    SCOPED_TRACE(kind);
    Rig rig;
    auto& door = *rig.door;
    door.cs.DropFileType = kind;
    const int64_t t0 = rig.clock.monotonicMs();
    kv::WRITEDROPFILE(door);  // returns
    const int r = rowWith(rig, "Error writing System File!!");
    ASSERT_GT(r, 0) << screenText(rig);
    EXPECT_GE(rig.screen.bells(), 1);
    // Four units come to about 3955 ms.
    EXPECT_NEAR(rig.clock.monotonicMs() - t0, pauseMs(4), 60);
    // An empty directory rules out both a drop file written by mistake and a LINTEL.ERR.
    EXPECT_TRUE(fs::is_empty(rig.dir.path()));
  }
}

TEST(WriterChoice, AWriteThatFailsEndsThroughTheTrapAndKeepsTheOldFile) {
  struct Case {
    const char* file;
    const char* path;
    std::string content;
  };
  const std::string callInfo = "JOHN\r\n3\r\nCITY\r\n110\r\n60\r\n";
  // The middle case is read through USERINFO.DAT, yet the failure is set on DOOR.SYS, because the
  // writer for that kind rewrites the companion.
  for (const auto& c : std::vector<Case>{{"DOOR.SYS", "DOOR.SYS", doorSys()},
                                         {"DOOR.SYS", "USERINFO.DAT", doorSys()},
                                         {"CALLINFO.BBS", "CALLINFO.BBS", callInfo}}) {
    SCOPED_TRACE(c.path);
    Rig rig;
    rig.write(c.file, c.content);
    if (std::string(c.path) == "USERINFO.DAT") rig.write("USERINFO.DAT", "JANE ROE\r\n");
    auto& door = *rig.door;
    door.cs.DropFilePath = c.path;
    kv::READDROPFILE(door);
    // Differs from the 60 minutes in the files, so the writer has something new to store.
    door.cs.MinutesLeft = 12;
    // Set only after the reading, so that the failure can strike nothing but the write under test.
    rig.files.failWritesMatching = c.file;
    rig.files.failNumber = 61;
    EXPECT_EQ(kvtest::runToEnd([&] { kv::WRITEDROPFILE(door); }), 0);
    // The old content must be intact to the byte, which a writer that emptied the file before
    // failing could not deliver.
    EXPECT_EQ(rig.read(c.file), c.content);
    EXPECT_NE(rig.read("LINTEL.ERR").find("ERROR #  61  in Line"), std::string::npos);
  }
}

TEST(WriterChoice, ReadOnlyKindsLeaveTheBoardsFileAlone) {
  for (auto [file, content] : std::initializer_list<std::pair<const char*, const char*>>{
           {"CHAIN.TXT", "17\r\nJQP\r\nJOHN\r\n"},
           {"GTUSER.BBS", "a JOHN DOE PW 2400 ANSI 12-20-94 60 45 X 14:00\r\n"}}) {
    Rig rig;
    rig.write(file, content);
    auto& door = *rig.door;
    door.cs.DropFilePath = file;
    kv::READDROPFILE(door);
    door.cs.MinutesLeft = 3;
    rig.files.failWritesMatching = file;  // any write would fail loudly
    kv::WRITEDROPFILE(door);
    EXPECT_EQ(rig.read(file), content);
    // These kinds are known to the writer choice, so skipping the write must be silent; the
    // message is kept for kinds without a reader.
    EXPECT_EQ(rowWith(rig, "Error writing"), 0);
  }
}

}  // namespace
