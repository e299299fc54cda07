// DOOR32.SYS files in the shapes boards write them, through the road that
// decides where the caller is (before the start) and the reader, against
// golden files:
//
//   tests/fixtures/dropfiles/<case>/in/         the board's directory
//   tests/fixtures/dropfiles/<case>/board.txt   what the board left the door:
//                                               "descriptor N socket|terminal|closed|other",
//                                               "stdio socket|terminal|other",
//                                               "KVARN_COM1=value" (the sysop's setting)
//   tests/fixtures/dropfiles/<case>/line.txt    the road, the line, the LINTEL.ERR note
//   tests/fixtures/dropfiles/<case>/state.txt   the caller-state lines the reading changed
//
// KV_UPDATE_GOLDEN=1 rewrites line.txt and state.txt (read them before
// committing: they are the expected behaviour).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "dropfiles/door32.h"
#include "dropfiles/dropio.h"
#include "dropfiles/dropkinds.h"
#include "run/callerstate.h"
#include "support/rig.h"
#include "support/statedump.h"

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KV_SOURCE_DIR) / "tests/fixtures/dropfiles";

bool updating() {
  const char* u = std::getenv("KV_UPDATE_GOLDEN");
  return u && *u && std::string(u) != "0";
}

// What board.txt says the door was left.
struct Board {
  std::map<int, pc::Descriptor> descriptors;
  pc::Descriptor stdio = pc::Descriptor::Other;
  std::optional<std::string> kvarnCom1;
};

pc::Descriptor kindNamed(const std::string& w) {
  if (w == "socket") return pc::Descriptor::Socket;
  if (w == "terminal") return pc::Descriptor::Terminal;
  if (w == "closed") return pc::Descriptor::Closed;
  return pc::Descriptor::Other;
}

Board boardOf(const std::string& text) {
  Board b;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first, second, third;
    words >> first >> second >> third;
    if (first == "descriptor") b.descriptors[std::stoi(second)] = kindNamed(third);
    if (first == "stdio") b.stdio = kindNamed(second);
    if (line.rfind("KVARN_COM1=", 0) == 0) b.kvarnCom1 = line.substr(11);
  }
  return b;
}

const char* roadName(kv::Door32Road r) {
  switch (r) {
    case kv::Door32Road::Setting: return "the KVARN_COM1 setting";
    case kv::Door32Road::Terminal: return "comm type 0 with a terminal on stdio";
    case kv::Door32Road::Handle: return "the handle on line 2";
    case kv::Door32Road::Stdio: return "stdio";
    case kv::Door32Road::Local: return "local";
  }
  return "";
}

const char* const kCases[] = {
    "door32-lf",
    "door32-crlf",
    "door32-type0-handle0",
    "door32-type0-socket",
    "door32-type2-minus1",
    "door32-closed",
    "door32-word",
    "door32-ascii",
    "door32-setting",
    "door32-wwiv-pty",
    "door32-wwiv-socket",
    "door32-synchronet-stdio",
    "door32-setting-local",
    "door32-setting-agrees",
};

class Door32Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Door32Golden, TheRoadAndTheCallerState) {
  const std::string name = GetParam();
  const fs::path fixture = kFixtures / name;
  kvtest::Rig rig;
  const fs::path node = fs::path(rig.dir.path()) / "node1";
  fs::create_directories(node);
  std::string fileName;
  for (const auto& e : fs::directory_iterator(fixture / "in")) {
    fs::copy_file(e.path(), node / e.path().filename());
    fileName = e.path().filename();
  }
  const Board board = boardOf(kvtest::readFile(fixture / "board.txt"));
  if (board.kvarnCom1) rig.setEnv("KVARN_COM1", *board.kvarnCom1);
  const kv::DescriptorProbe probe = [&](int fd) {
    if (fd == 0 || fd == 1 || fd == 2) return board.stdio;
    auto it = board.descriptors.find(fd);
    return it == board.descriptors.end() ? pc::Descriptor::Closed : it->second;
  };

  // Before the start: the configuration names the board's file as the board spells it.
  rig.write("KV.CFG", "node1/" + fileName + "\r\nTest BBS\r\n3\r\n4\r\n");
  const kv::Door32Start start =
      kv::door32CallerLine(rig.settings, rig.files, rig.dir / "KV.CFG", probe);
  if (start.setting) rig.settings.decideCom1(*start.setting);
  const std::string text = kvtest::readFile(node / fileName);
  std::vector<std::string> lines;
  pc::TextReader reader(text);
  while (!reader.eof() && lines.size() < 12) lines.push_back(reader.readLine());
  const kv::Door32Line road = kv::door32Line(lines, board.kvarnCom1, probe);

  // The start-up's reading.
  kv::Door& door = *rig.door;
  const kv::drop::PreparedDropPath path =
      kv::drop::prepareDropPath("node1/" + fileName, rig.settings);
  door.cs.DropFilePath = path.upper;
  door.kept.dropFileSpelling = path.spelling;
  const kv::CallerState before = door.cs;
  kv::READDROPFILE(door);
  kv::normaliseAfterReading(door.cs);

  std::string lineText = std::string("road: ") + roadName(road.road) + "\n";
  lineText += "KVARN_COM1: " + rig.settings.comValue(1) + "\n";
  lineText += "note: " + road.note + "\n";
  if (road.contradicted) lineText += "the note goes to stderr too\n";
  lineText += "comm type: " + std::to_string(door.kept.door32.commType) + "\n";
  lineText += "kept line: " + door.kept.door32.line + "\n";
  const std::string state = kvtest::dumpChanges(before, door.cs);
  if (updating()) {
    kvtest::writeFile(fixture / "line.txt", lineText);
    kvtest::writeFile(fixture / "state.txt", state);
  }
  EXPECT_EQ(lineText, kvtest::readFile(fixture / "line.txt"));
  EXPECT_EQ(state, kvtest::readFile(fixture / "state.txt"));
  // What goes to LINTEL.ERR before the start is the road's note.
  EXPECT_EQ(start.notes.empty() ? "" : start.notes.front(), road.note);
  EXPECT_EQ(start.notes.size(), road.note.empty() ? 0u : 1u);
  EXPECT_EQ(start.contradicted, road.contradicted);
  // DOOR32.SYS is never written back.
  kv::WRITEDROPFILE(door);
  EXPECT_EQ(kvtest::readFile(node / fileName), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(node), fs::directory_iterator{}), 1);
}

INSTANTIATE_TEST_SUITE_P(Boards, Door32Golden, ::testing::ValuesIn(kCases), [](const auto& param) {
  std::string n;
  for (char c : std::string(param.param)) n += c == '-' ? '_' : c;
  return n;
});

}  // namespace
