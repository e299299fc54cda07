// DOOR32.SYS: the order of roads to the caller's line, and the caller state
// the eleven lines give.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dropfiles/door32.h"
#include "dropfiles/getsys.h"
#include "pc/error.h"
#include "run/callerstate.h"
#include "support/rig.h"

namespace {

using Lines = std::vector<std::string>;
using pc::Descriptor;

// Comm type, handle, node: the rest of a file as a board writes it.
Lines door32(const std::string& commType, const std::string& handle,
             const std::string& node = "1") {
  return {commType, handle, "38400", "Board 1.0", "17", "John Doe", "JD", "20", "45", "1", node};
}

struct RoadCase {
  const char* what;
  Lines lines;
  // Unset and set to an empty string are different inputs here; the table expects both to lead to
  // the same road.
  std::optional<std::string> kvarnCom1;
  std::map<int, Descriptor> fds;  // 0 and 1 stand for stdio
  kv::Door32Road road;
  const char* setting;
  // Compared as a substring, so a case can name just the words that matter, while "" demands that
  // the note be empty. It must not be null, since the test reads its first character.
  const char* note;  // a part of the note; "" for none
};

// GoogleTest finds this by argument lookup, so it has to stay in RoadCase's namespace; a failure
// then shows the case's title instead of raw bytes.
void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.what; }

class Door32Roads : public ::testing::TestWithParam<RoadCase> {};

TEST_P(Door32Roads, WhereTheCallerIs) {
  const RoadCase& c = GetParam();
  std::vector<int> probed;
  // Stands in for a look at the process's real descriptors, so the result does not depend on how
  // the test was started. A descriptor the case does not list counts as closed.
  const kv::DescriptorProbe probe = [&](int fd) {
    probed.push_back(fd);
    auto it = c.fds.find(fd);
    return it == c.fds.end() ? Descriptor::Closed : it->second;
  };
  const kv::Door32Line r = kv::door32Line(c.lines, c.kvarnCom1, probe);
  EXPECT_EQ(r.road, c.road);
  EXPECT_EQ(r.setting, c.setting);
  if (*c.note)
    EXPECT_NE(r.note.find(c.note), std::string::npos) << r.note;
  else
    EXPECT_EQ(r.note, "");
}

using R = kv::Door32Road;
// Both 0 and 1 are given, because stdio counts as the caller's line only when the two agree: the
// cases with stdin alone expect another road.
const std::map<int, Descriptor> kStdioSocket{{0, Descriptor::Socket}, {1, Descriptor::Socket}};
const std::map<int, Descriptor> kStdioTty{{0, Descriptor::Terminal}, {1, Descriptor::Terminal}};

INSTANTIATE_TEST_SUITE_P(
    Boards, Door32Roads,
    ::testing::Values(
        RoadCase{"telnet socket",
                 door32("2", "5"),
                 {},
                 {{5, Descriptor::Socket}},
                 R::Handle,
                 "fd:5",
                 ""},
        RoadCase{"serial terminal",
                 door32("1", "4"),
                 {},
                 {{4, Descriptor::Terminal}},
                 R::Handle,
                 "fd:4",
                 ""},
        RoadCase{"telnet on a terminal",
                 door32("2", "4"),
                 {},
                 {{4, Descriptor::Terminal}},
                 R::Handle,
                 "fd:4",
                 "comm type 2 (telnet) with a terminal on descriptor 4"},
        RoadCase{"local with a live socket",
                 door32("0", "6", "3"),
                 {},
                 {{6, Descriptor::Socket}},
                 R::Handle,
                 "fd:6",
                 "DOOR32.SYS of node 3: comm type 0 (local) with a socket"},
        RoadCase{"a pipe on line 2 is no line",
                 door32("2", "5"),
                 {},
                 {{5, Descriptor::Other}, {0, Descriptor::Socket}, {1, Descriptor::Socket}},
                 R::Stdio,
                 "stdio",
                 "descriptor 5 (line 2) is neither a socket nor a terminal"},
        RoadCase{"handle 0 is stdio's own",
                 door32("2", "0"),
                 {},
                 kStdioTty,
                 R::Stdio,
                 "stdio",
                 "descriptor 0 (line 2) is stdio's own: the caller is taken on stdio (a terminal)"},
        RoadCase{"handle -1, stdio a socket",
                 door32("2", "-1"),
                 {},
                 kStdioSocket,
                 R::Stdio,
                 "stdio",
                 "line 2 (\"-1\") names no descriptor"},
        RoadCase{"serial, closed handle, stdio a socket",
                 door32("1", "8"),
                 {},
                 kStdioSocket,
                 R::Stdio,
                 "stdio",
                 "descriptor 8 (line 2) is not open"},
        RoadCase{"stdin alone a socket",
                 door32("2", "-1"),
                 {},
                 {{0, Descriptor::Socket}},
                 R::Local,
                 "",
                 "the caller is taken as local"},
        RoadCase{"local", door32("0", "0"), {}, {}, R::Local, "", ""},
        RoadCase{"comm type 0 on the board's pseudo-terminal",
                 door32("0", "-1"),
                 {},
                 kStdioTty,
                 R::Terminal,
                 "stdio",
                 ""},
        RoadCase{"comm type 0 on a pseudo-terminal, the caller's socket on line 2",
                 door32("0", "6"),
                 {},
                 {{6, Descriptor::Socket}, {0, Descriptor::Terminal}, {1, Descriptor::Terminal}},
                 R::Terminal,
                 "stdio",
                 "with a terminal on stdio: the caller is taken on stdio; a socket on descriptor 6 "
                 "(line 2) is left alone"},
        RoadCase{"comm type 0, stdin alone a terminal",
                 door32("0", "6"),
                 {},
                 {{6, Descriptor::Socket}, {0, Descriptor::Terminal}},
                 R::Handle,
                 "fd:6",
                 "comm type 0 (local) with a socket"},
        RoadCase{"comm type 2 on a pseudo-terminal is no comm type 0",
                 door32("2", "-1"),
                 {},
                 kStdioTty,
                 R::Stdio,
                 "stdio",
                 "names no descriptor"},
        RoadCase{"local, empty handle", door32("0", ""), {}, {}, R::Local, "", ""},
        RoadCase{"comm type outside 0 to 2",
                 door32("7", "-1"),
                 {},
                 kStdioSocket,
                 R::Local,
                 "",
                 "comm type 7 is none of 0, 1, 2"},
        RoadCase{"setting first, board's socket left alone",
                 door32("2", "5"),
                 "stdio",
                 {{5, Descriptor::Socket}},
                 R::Setting,
                 "stdio",
                 "KVARN_COM1=stdio as set; the file gives fd:5 (line 2), which is left alone"},
        RoadCase{"setting that agrees with the file", door32("0", "-1"), "stdio", kStdioTty,
                 R::Setting, "stdio", ""},
        RoadCase{"setting naming the same socket",
                 door32("2", "5"),
                 "fd:5",
                 {{5, Descriptor::Socket}},
                 R::Setting,
                 "fd:5",
                 ""},
        RoadCase{"setting with comm type 0",
                 door32("0", "0"),
                 "/dev/ttyS1",
                 {},
                 R::Setting,
                 "/dev/ttyS1",
                 "comm type 0 (local) makes the caller local, but KVARN_COM1=/dev/ttyS1 is set"},
        RoadCase{"an empty setting counts as none",
                 door32("2", "5"),
                 "",
                 {{5, Descriptor::Socket}},
                 R::Handle,
                 "fd:5",
                 ""},
        RoadCase{"handle with blanks and a twelfth line",
                 {"2 ", " 5 ", "0", "B", "1", "N", "A", "1", "1", "1", "1", ""},
                 {},
                 {{5, Descriptor::Socket}},
                 R::Handle,
                 "fd:5",
                 ""},
        RoadCase{"a file of nothing", {}, {}, kStdioSocket, R::Local, "", ""}),
    [](const auto& param) {
      // GoogleTest takes only letters, digits and underscores in these names, so "telnet socket"
      // becomes telnet_socket. Two titles that differ only in punctuation would collide, and
      // duplicate names are rejected. The cast keeps a negative char out of isalnum, where it is
      // undefined.
      std::string n;
      for (char ch : std::string(param.param.what)) n += std::isalnum((unsigned char)ch) ? ch : '_';
      return n;
    });

// Parses and then normalises, so the values the tests expect are those after both steps. The road
// is not worked out here: the caller passes its outcome as remote. The time is fixed to keep the
// clock out of the results.
kv::CallerState parsed(const Lines& lines, bool remote = true) {
  kv::CallerState cs;
  kv::Door32Kept kept;
  kv::parseDoor32(lines, remote, pc::LocalTime{1994, 12, 21, 14, 2, 33, 0}, cs, kept);
  kv::normaliseAfterReading(cs);
  return cs;
}

TEST(Door32, EmulationAsANumberOrAWord) {
  // Zero, an empty line and ASCII in any case turn ANSI off; the other texts turn it on, even
  // words such as AVATAR. The text itself must come through as written: "ascii" stays in small
  // letters.
  for (auto [text, ansi] : std::initializer_list<std::pair<const char*, int16_t>>{{"0", 0},
                                                                                  {"1", -1},
                                                                                  {"2", -1},
                                                                                  {"3", -1},
                                                                                  {"4", -1},
                                                                                  {"ASCII", 0},
                                                                                  {"ascii", 0},
                                                                                  {"ANSI", -1},
                                                                                  {"Ansi", -1},
                                                                                  {"", 0},
                                                                                  {"AVATAR", -1},
                                                                                  {"RIP", -1}}) {
    Lines l = door32("2", "5");
    l[9] = text;
    EXPECT_EQ(parsed(l).AnsiMode, ansi) << text;
    EXPECT_EQ(parsed(l).GraphicsText, text);
  }
}

TEST(Door32, TheCommTypeAndTheRoadMakeTheCallerLocalOrRemote) {
  const kv::CallerState remote = parsed(door32("2", "5"), true);
  EXPECT_EQ(remote.LocalMode, 0);
  EXPECT_EQ(remote.ComPort, 1);
  EXPECT_EQ(remote.BaudRate, "38400");
  const kv::CallerState local = parsed(door32("0", "0"), false);
  EXPECT_EQ(local.LocalMode, 1);
  EXPECT_EQ(local.ComPort, 0);
  EXPECT_EQ(local.BaudRate, "LOCAL");
  EXPECT_EQ(local.PortSpeed, "38400");
}

TEST(Door32, NodeAndNumbers) {
  Lines l = door32("2", "5");
  l.pop_back();  // a board that leaves line 11 out
  EXPECT_EQ(parsed(l).NodeNumber, 1);
  l.push_back("0");
  EXPECT_EQ(parsed(l).NodeNumber, 1);
  l.back() = "12";
  EXPECT_EQ(parsed(l).NodeNumber, 12);
  // The user record is never used nor written back: no value stops the door.
  l[4] = "99999";
  EXPECT_EQ(parsed(l).UserRecord, 0);
  // Level and minutes are the door's to use: they keep the Overflow rule.
  for (auto [n, text] : std::initializer_list<std::pair<size_t, const char*>>{
           {7, "2147483648"}, {8, "32768"}, {10, "40000"}}) {
    // 2147483648 is one more than a signed 32-bit number holds and 32768 one more than a 16-bit
    // one; 40000 is also past 32767. Each round starts from a good file, so the error can come
    // from one line alone.
    Lines bad = door32("2", "5");
    bad[n] = text;
    try {
      parsed(bad);
      // Reached only when parsed returned without throwing. It records the failure and lets the
      // loop go on to the remaining lines.
      ADD_FAILURE() << "line " << n + 1 << " " << text << " was taken";
    } catch (const pc::DosError& e) {
      // 6 is BASIC's error number for Overflow; another DosError would be caught too, but fails
      // here.
      EXPECT_EQ(e.number(), 6) << "line " << n + 1;
    }
  }
}

// The reader on the fake platform: a file too short to hold the lines is
// reported as the other text readers report it, and nothing is written back.
TEST(Door32, AFileTooShortIsReportedAndTheDoorEnds) {
  kvtest::Rig rig;
  // Three lines of the eleven, the last without a line end.
  rig.write("DOOR32.SYS", "2\n5\n3840");  // 10 bytes
  auto& door = *rig.door;
  door.cs.DropFilePath = "DOOR32.SYS";
  EXPECT_EQ(kvtest::runToEnd([&] { kv::GETDOOR32SYS(door); }), 0);
  bool shown = false;
  // The message must begin in the first column, but may stand on any of the 25 rows.
  for (int r = 1; r <= 25; ++r) shown |= rig.row(r).find("Error reading DOOR32.SYS") == 0;
  EXPECT_TRUE(shown);
  // The type is expected to be set although the reading failed.
  EXPECT_EQ(door.cs.DropFileType, 10);
}

}  // namespace
