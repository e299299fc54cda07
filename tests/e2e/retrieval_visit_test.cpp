// The retrieval service as a caller uses it: the real kvarn handing over to
// the real kvtape behind L, R and D, on a pseudo-terminal and on a telnet
// socket, with Debian's rz receiving on the caller's side. The caller's
// side is tests/support/caller_rig.py.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.h"
#include "support/tempdir.h"
#include "support/volumes.h"

namespace {

namespace fs = std::filesystem;
using kvtest::DoorDir;
using kvtest::DoorSys;

std::string kvtapeBinary() { return KV_BINARY_DIR "/kvtape"; }

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  // The loop variable is unsigned so that bytes from 0x80 up do not turn negative where char is
  // signed and fall into the control-character branch below.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32) {
      // Six characters of escape plus the closing NUL need seven bytes, so eight are enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The caller's script.
struct Script {
  // One finished JSON object per step, in the order the rig is to play them.
  std::vector<std::string> steps;
  Script& wait(const std::string& t) { return add("{\"wait\": " + jsonText(t) + "}"); }
  Script& type(const std::string& t) { return add("{\"type\": " + jsonText(t) + "}"); }
  // Receives a download into `dir`. `with` names the receiving program, rz unless the test picks
  // another protocol.
  Script& receive(const std::string& dir, const std::string& with = "rz") {
    return add("{\"receive\": " + jsonText(dir) + ", \"with\": " + jsonText(with) + "}");
  }
  // The caller's line drops once about `afterBytes` bytes have come in. The file being sent must
  // be well over that size, or the transfer may end before the hang-up.
  Script& receiveAndHangUp(const std::string& dir, int afterBytes) {
    return add("{\"receive\": " + jsonText(dir) +
               ", \"hangup_after\": " + std::to_string(afterBytes) + "}");
  }
  // Like receiveAndHangUp, but the caller aborts the transfer and stays on the line, so further
  // waits can follow.
  Script& receiveAndCancel(const std::string& dir, int afterBytes) {
    return add("{\"receive\": " + jsonText(dir) +
               ", \"cancel_after\": " + std::to_string(afterBytes) + "}");
  }
  Script& exit() { return add("{\"exit\": true}"); }
  // Returns the script itself so that steps can be chained. A chain changes the script it is
  // called on rather than a copy.
  Script& add(const std::string& s) {
    steps.push_back(s);
    return *this;
  }
  // Joins the steps with commas between them and none after the last, as JSON demands. A script
  // without steps gives "[]".
  std::string json() const {
    std::string s = "[";
    for (size_t i = 0; i < steps.size(); ++i) s += (i ? ",\n" : "") + steps[i];
    return s + "]";
  }
};

// What visit() reads out of the rig's report. The defaults describe a failed visit, so a rig that
// dies before printing its "ok" line fails the test's check on `ok`, and `raw` shows what it
// printed instead.
struct Outcome {
  bool ok = false;
  int code = -1;
  std::vector<std::string> steps;
  std::string output, screen, raw;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class RetrievalVisit : public kvtest::RealDoorTest {
 protected:
  void SetUp() override {
    kvtest::RealDoorTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function. Without this
    // check the code below would run on regardless.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* p : {"sz", "rz", "python3", "bsdtar"})
      ASSERT_FALSE(kvtest::onPath(p).empty()) << p << " is not installed (lrzsz, libarchive-tools)";
    ASSERT_EQ(::access(kvtapeBinary().c_str(), X_OK), 0) << kvtapeBinary() << " is not built";
    // The archives are written into this directory, so it has to exist before the first
    // bsdtarCreate.
    fs::create_directories(vols);
    // A tar volume with a FILES.BBS, and a zip volume; the files hold every
    // byte value, 0xFF and CR NUL runs included.
    kvtest::writeTree(work / "a", {{"FILES.BBS",
                                    "SHIP.BIN  A space game with lasers\r\n"
                                    "GUIDE.TXT  The guide to the stars\r\n"},
                                   {"SHIP.BIN", ship},
                                   {"GUIDE.TXT", guide}});
    // With the tree's three files this volume takes catalogue numbers 1 to 3, and the zip below
    // takes 4 and 5. Tests type these numbers at the "Numbers" prompt, so adding or renaming a
    // file here changes what they restore.
    kvtest::bsdtarCreate(vols + "/STARS.TAR", work / "a", "");
    kvtest::writeTree(work / "b", {{"PHOTO.JPG", photo}, {"OTHER.DAT", "other\r\n"}});
    kvtest::bsdtarCreate(vols + "/PHOTOS.ZIP", work / "b", "--format zip");
    door.writeDoor(DoorSys::remote(1));
    // All three modules are the same kvtape binary behind links of different names.
    for (const char* m : {"MODULE1.EXE", "MODULE2.EXE", "MODULE3.EXE"})
      fs::create_symlink(kvtapeBinary(), door / m);
    // Indexing comes last because it needs both finished volumes. It fills the catalogue that the
    // visits list and restore from.
    ASSERT_EQ(kvtape({"index", vols + "/STARS.TAR", vols + "/PHOTOS.ZIP"}), 0);
  }

  // Runs kvtape in the door directory and waits for it to end. The output is kept in lastOutput
  // for the caller's failure message, and -1 stands for a run that gave no exit code.
  int kvtape(const std::vector<std::string>& args) {
    kvtest::DoorProcess p(kvtapeBinary(), args, door.path(), {});
    const auto code = p.waitExit();
    lastOutput = p.output();
    return code.value_or(-1);
  }

  // One visit: kvarn started by the rig on its line, the caller's script.
  Outcome visit(const Script& s, const std::string& line,
                std::map<std::string, std::string> env = {},
                const std::string& program = KV_BINARY_DIR "/kvarn") {
    // The counter gives a second visit in the same test its own script file. The report rig.out is
    // overwritten by each visit, which is why it is read back before visit() returns.
    const std::string script = work / ("script" + std::to_string(++runs) + ".json");
    kvtest::writeFile(script, s.json());
    // emplace leaves an existing key alone, so a test can pass its own KVARN_DOOR in `env`. The
    // variable matters when the program started is a module rather than kvarn itself.
    env.emplace("KVARN_DOOR", KV_BINARY_DIR "/kvarn");
    std::string cmd = "python3 " + kvtest::quoted(KV_SOURCE_DIR "/tests/support/caller_rig.py") +
                      " --line " + line + " --dir " + kvtest::quoted(door.path()) + " --script " +
                      kvtest::quoted(script);
    // Variables go to the rig as --env arguments, each quoted as one KEY=VALUE word so that spaces
    // in a value survive the shell.
    for (const auto& [k, v] : env) cmd += " --env " + kvtest::quoted(k + "=" + v);
    cmd += " -- " + kvtest::quoted(program) + " KVARN.CFG > " + kvtest::quoted(work / "rig.out") +
           " 2>&1";
    // The shell's status is not looked at. Success is judged from the report, where a missing "ok
    // 1" leaves Outcome::ok false.
    kvtest::sh(cmd);
    Outcome o;
    o.raw = kvtest::readFile(work / "rig.out");
    std::istringstream in(o.raw);
    std::string l;
    while (std::getline(in, l)) {
      // The result line reads like "ok 1 code 0": the character at index 3 is the verdict, and the
      // number after "code " is the exit status.
      if (l.rfind("ok ", 0) == 0) {
        o.ok = l[3] == '1';
        o.code = std::stoi(l.substr(l.find("code ") + 5));
      } else if (l.rfind("step ", 0) == 0) {
        o.steps.push_back(l.substr(5));
      } else if (l.rfind("output ", 0) == 0) {
        o.output = l.substr(7);
      } else if (l == "screen") {
        // After getline the stream stands at the start of the next line, so this takes the rest of
        // the report as one block. The screen has to be the report's last section, since its rows
        // could otherwise be mistaken for "step" or "output" lines.
        o.screen = o.raw.substr(static_cast<size_t>(in.tellg()));
        break;
      }
    }
    return o;
  }

  // Title, then the menu.
  static Script toMenu() {
    // The script comes back by value, so each test extends its own copy from the menu prompt
    // onwards.
    Script s;
    s.wait("Press <ENTER>").type("\r").wait("Command");
    return s;
  }

  std::vector<std::string> doorFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(door.path()))
      names.push_back(e.path().filename().string());
    // Directory order is unspecified, while the set_difference in the download test needs both of
    // its lists sorted.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Has to stay ahead of `vols` and `got`: members are initialised in the order they are declared,
  // and both paths are built from this one.
  kvtest::TempDir work;
  DoorDir door;
  const std::string vols = work / "vols";
  const std::string got = work / "got";
  // 150000 + 3000 + 8 = 153008 bytes. The explicit length 8 keeps the NUL in the tail, where a
  // plain C string would end after the first CR. The tail's control characters and the 0xFF run
  // are bytes that a telnet or serial line may treat specially, so they show whether the transfer
  // is transparent.
  const std::string ship = kvtest::someBytes(150000, 7) + std::string(3000, '\xff') +
                           std::string("\r\0\r\n\x18\x18\x11\x13", 8);
  const std::string guide = std::string("The guide\r\n") + kvtest::someBytes(20000, 3);
  // 90500 bytes, again with an 0xFF run, which telnet has to escape on the wire.
  const std::string photo = kvtest::someBytes(90000, 11) + std::string(500, '\xff');
  std::string lastOutput;
  int runs = 0;
};

// The numbers the list shows, as the catalogue gave them: the members in
// catalogue order (volume, then path).
class RetrievalLines : public RetrievalVisit, public ::testing::WithParamInterface<const char*> {};

// One visit goes through all three modules: list everything, search by description, restore from
// both volumes, then download. Afterwards the received bytes, the door's work files, the log and
// the clean-up are checked.
TEST_P(RetrievalLines, ListsSearchesRestoresFromTarAndZipAndDownloadsWithZmodem) {
  Script s = toMenu();
  s.type("L").wait("for the menu").type("A\r").wait("Press <ENTER>").type("\r");
  s.wait("for the menu").type("S\r").wait("Words to look for").type("laser\r");
  s.wait("Press <ENTER>").type("\r").wait("for the menu").type("\r").wait("Command");
  // STARS.TAR: 1 FILES.BBS, 2 GUIDE.TXT, 3 SHIP.BIN; PHOTOS.ZIP: 4 OTHER.DAT, 5 PHOTO.JPG.
  s.type("R").wait("Numbers").type("2 3 5\r").wait("Restore them?").type("Y");
  s.wait("file(s) ready").wait("Press <ENTER>").type("\r").wait("Command");
  s.type("D").wait("Enter: ZMODEM").type("\r");
  // The files are sent as three separate transfers, each announced by its own prompt, so the
  // receiver is started anew for each.
  for (int i = 0; i < 3; ++i) s.wait("Start your download now.").receive(got);
  s.wait("3 of 3 file(s) sent.").type("\r").wait("Command").type("G").exit();
  // A UTF-8 caller: the line is left binary for the transfer.
  const std::string param = GetParam();
  // "utf8" is not a line type the rig is given. It stands for a telnet visit with KVARN_CHARSET
  // set.
  const bool utf8 = param == "utf8";
  const Outcome o = utf8 ? visit(s, "telnet", {{"KVARN_CHARSET", "utf8"}}) : visit(s, param);
  ASSERT_TRUE(o.ok) << o.raw;

  // The list: every file with its size, date, description and volume state.
  EXPECT_TRUE(has(o.screen, "SHIP.BIN")) << o.screen;
  EXPECT_TRUE(has(o.screen, "A space game with lasers")) << o.screen;
  EXPECT_TRUE(has(o.screen, "Files matching: laser")) << o.screen;
  EXPECT_TRUE(has(o.screen, "online")) << o.screen;
  EXPECT_TRUE(has(o.screen, "SHIP.BIN: restored.")) << o.screen;

  EXPECT_EQ(kvtest::readFile(got + "/GUIDE.TXT"), guide);
  EXPECT_EQ(kvtest::readFile(got + "/SHIP.BIN"), ship);
  EXPECT_EQ(kvtest::readFile(got + "/PHOTO.JPG"), photo);
  // FILES holds the restored names in the order of the numbers, 2, 3, 5.
  EXPECT_EQ(door.lines("FILES"), (std::vector<std::string>{"GUIDE.TXT", "SHIP.BIN", "PHOTO.JPG"}));
  // Two volumes were used, yet one path is expected: that of the volume restored from last.
  EXPECT_EQ(door.lines("TAPEPATH"), std::vector<std::string>{vols + "/PHOTOS.ZIP"});
  const std::string log = door.read("KVDOOR.LOG");
  for (const char* f : {"GUIDE.TXT", "SHIP.BIN", "PHOTO.JPG"}) {
    EXPECT_TRUE(has(log, std::string("\"JOHN DOE Restored ") + f + " at ")) << log;
    EXPECT_TRUE(has(log, std::string("\"JOHN DOE Downloaded ") + f + " at ")) << log;
  }

  // kvclean removes exactly what the programs listed, and their work files.
  std::vector<std::string> before = doorFiles();
  kvtest::DoorProcess clean(kvtest::kvcleanBinary(), {}, door.path(), {});
  ASSERT_EQ(clean.waitExit(), 0) << clean.output();
  std::vector<std::string> gone;
  const std::vector<std::string> after = doorFiles();
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(gone));
  // KVDOOR.LOG, read above, is absent from this list: the log has to survive the clean-up.
  EXPECT_EQ(gone, (std::vector<std::string>{"FILES", "GUIDE.TXT", "KVVISIT", "NODEIN.NOW",
                                            "PHOTO.JPG", "SHIP.BIN", "TAPEPATH", "TIME"}));
}

class RetrievalQueue : public RetrievalVisit, public ::testing::WithParamInterface<const char*> {};

// Covers two visits with the operator's work between them: the first queues a file whose volume is
// away, then the volume returns and the queue is processed, and the second visit downloads the
// file without asking for it again.
TEST_P(RetrievalQueue, AnOfflineVolumeIsQueuedAndALaterVisitDownloadsIt) {
  // The volume was indexed in SetUp and is moved away only now, so the catalogue still lists its
  // files while the archive cannot be found.
  fs::rename(vols + "/PHOTOS.ZIP", work / "PHOTOS.ZIP");
  Script s = toMenu();
  s.type("R").wait("Numbers").type("5\r").wait("offline").wait("Restore them?").type("Y");
  s.wait("queued").wait("Call back later").wait("Press <ENTER>").type("\r").wait("Command");
  s.type("G").exit();
  Outcome o = visit(s, GetParam());
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_FALSE(door.exists("PHOTO.JPG"));
  EXPECT_FALSE(door.exists("FILES"));
  ASSERT_EQ(kvtape({"queue"}), 0) << lastOutput;
  EXPECT_TRUE(has(lastOutput, "JOHN DOE")) << lastOutput;

  // Cleaning up between the visits shows that the queued request does not depend on the first
  // visit's work files.
  kvtest::DoorProcess clean(kvtest::kvcleanBinary(), {}, door.path(), {});
  ASSERT_EQ(clean.waitExit(), 0);
  // Back under the indexed path, and before "process", which needs the volume in place to restore
  // from it.
  fs::rename(work / "PHOTOS.ZIP", vols + "/PHOTOS.ZIP");
  ASSERT_EQ(kvtape({"process"}), 0) << lastOutput;

  Script later = toMenu();
  // No R step here: "process" has already put PHOTO.JPG in the door directory and named it in
  // FILES, so D offers it at once.
  later.type("D").wait("PHOTO.JPG").wait("Enter: ZMODEM").type("\r");
  later.wait("Start your download now.").receive(got).wait("1 of 1 file(s) sent.").type("\r");
  later.wait("Command").type("G").exit();
  o = visit(later, GetParam());
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_EQ(kvtest::readFile(got + "/PHOTO.JPG"), photo);
  EXPECT_EQ(door.lines("FILES"), std::vector<std::string>{"PHOTO.JPG"});
}

// "Setting up the service" as the guide prints it, then a caller over
// telnet who lists, restores and downloads a file.
TEST_F(RetrievalVisit, TheGuidesSetUpStepsAsPrintedServeATelnetCaller) {
  const std::string printed = kvtest::guideScript("### Setting up the service");
  // Guards against a guide section that was renamed or emptied, which would leave nothing useful
  // to run.
  ASSERT_NE(printed.find("kvtape index"), std::string::npos) << printed;
  // Takes away the links and the catalogue that SetUp made, so the printed steps have to create
  // them. With a fresh catalogue the numbering also starts again at 1.
  for (const char* m : {"MODULE1.EXE", "MODULE2.EXE", "MODULE3.EXE", "KVTAPE.DB"})
    fs::remove(door / m);
  kvtest::bsdtarCreate(vols + "/1994-files.tgz", work / "a", "-z");
  // The example paths in the guide are swapped for this test's directory and archive. If the
  // guide's paths change, this map has to follow.
  const std::string steps =
      kvtest::withPaths(printed, {{"/home/bbs/doors/kelvarn", door.path()},
                                  {"/srv/tapes/1994-files.tgz", vols + "/1994-files.tgz"}});
  kvtest::writeFile(work / "steps.sh", steps);
  // The build directory comes first in PATH so that the bare program names in the guide find the
  // binaries under test. With -e the shell stops at the first failing step, so a later success
  // cannot hide it.
  ASSERT_EQ(kvtest::sh("PATH=" + kvtest::quoted(KV_BINARY_DIR) + ":$PATH sh -e " +
                       kvtest::quoted(work / "steps.sh") + " > " +
                       kvtest::quoted(work / "steps.out") + " 2>&1"),
            0)
      << steps << kvtest::readFile(work / "steps.out");
  const std::string said = kvtest::readFile(work / "steps.out");
  EXPECT_TRUE(has(said, "indexed 1994-files.tgz")) << said;
  EXPECT_TRUE(has(said, "1 volumes: 1 online") || has(said, "1 volume: 1 online")) << said;

  // FILES.BBS, GUIDE.TXT, SHIP.BIN: SHIP.BIN is 3.
  Script s = toMenu();
  s.type("L").wait("for the menu").type("A\r").wait("SHIP.BIN").wait("Press <ENTER>").type("\r");
  s.wait("for the menu").type("\r").wait("Command");
  s.type("R").wait("Numbers").type("3\r").wait("Restore them?").type("Y");
  s.wait("SHIP.BIN: restored.").wait("Press <ENTER>").type("\r").wait("Command");
  s.type("D").wait("Enter: ZMODEM").type("\r").wait("Start your download now.").receive(got);
  s.wait("1 of 1 file(s) sent.").type("\r").wait("Command").type("G").exit();
  const Outcome o = visit(s, "telnet");
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_EQ(kvtest::readFile(got + "/SHIP.BIN"), ship);
}

// A file used as a tape with two tape files: a member of the second is
// listed, restored from it and downloaded.
TEST_F(RetrievalVisit, ATapeImageWithTwoTapeFilesServesTheSecond) {
  // The second tape file holds a name that no other volume has, so finding it proves which tape
  // file was read.
  kvtest::writeTree(work / "c", {{"TAPE2.DAT", photo}});
  kvtest::bsdtarCreate(work / "one.tar", work / "a", "");
  kvtest::bsdtarCreate(work / "two.tar", work / "c", "");
  kvtest::writeTapeImage(vols + "/TAPE.IMG", {work / "one.tar", work / "two.tar"});
  // The suffixes @0 and @1 pick the tape file inside the image, counted from 0. Both entries carry
  // the label T7, as parts of one tape.
  ASSERT_EQ(kvtape({"index", "--label", "T7", vols + "/TAPE.IMG@0", "--label", "T7",
                    vols + "/TAPE.IMG@1"}),
            0)
      << lastOutput;
  // STARS.TAR 1-3, PHOTOS.ZIP 4-5, then T7's first tape file 6-8 and its second 9.
  Script s = toMenu();
  // The search word is in lower case and the file name in upper case, so the match has to ignore
  // case.
  s.type("L").wait("for the menu").type("S\r").wait("Words to look for").type("tape2\r");
  s.wait("TAPE2.DAT").wait("Press <ENTER>").type("\r").wait("for the menu").type("\r");
  s.wait("Command").type("R").wait("Numbers").type("9\r").wait("Restore them?").type("Y");
  s.wait("TAPE2.DAT: restored.").wait("Press <ENTER>").type("\r").wait("Command");
  s.type("D").wait("Enter: ZMODEM").type("\r").wait("Start your download now.").receive(got);
  s.wait("1 of 1 file(s) sent.").type("\r").wait("Command").type("G").exit();
  const Outcome o = visit(s, "pty");
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_EQ(kvtest::readFile(got + "/TAPE2.DAT"), photo);
  // The recorded path keeps the @1, naming the tape file as well as the image.
  EXPECT_EQ(door.lines("TAPEPATH"), std::vector<std::string>{vols + "/TAPE.IMG@1"});
}

// The visit's time runs out inside a module (TIME says 59 of the 60 minutes
// are used): the module ends the visit as the door does, drop file back.
TEST_F(RetrievalVisit, TimeUsedUpInsideAModuleEndsTheVisitWithTheDropFileBack) {
  kvtest::writeFile(door / "TIME", "59\r\n");
  struct utimbuf old {
    946684800, 946684800
  };
  // SetUp has just written the drop file, so a rewrite within the same second would leave st_mtime
  // looking unchanged. Setting an old time first makes a write-back show plainly.
  ASSERT_EQ(::utime((door / "DOOR.SYS").c_str(), &old), 0);
  // Starts empty instead of from toMenu(): the module is run directly, so there is no title or
  // menu to pass, and the visit must end without a key being typed.
  Script s;
  s.wait("Sorry, but your time has expired!").wait("Thank you for using").exit();
  const Outcome o = visit(s, "pty", {}, door / "MODULE1.EXE");
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_EQ(o.code, 0) << o.raw;
  struct stat st {};
  ASSERT_EQ(::stat((door / "DOOR.SYS").c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 946684800) << "DOOR.SYS was not written back\n" << o.raw;
  EXPECT_EQ(kvtest::doorSysDefect(door.read("DOOR.SYS")), "");
}

// YMODEM (rb) and XMODEM (rx, which takes one file by the name it is given).
TEST_F(RetrievalVisit, YmodemAndXmodemAreChoices) {
  // The file and its FILES entry are put in place by hand, so D has something to offer without a
  // restore.
  kvtest::writeFile(door / "SHIP.BIN", ship);
  kvtest::writeFile(door / "FILES", "SHIP.BIN\r\n");
  struct Case {
    const char* key;
    // The receiver for the rig to run. XMODEM does not transmit a file name, so for rx it is given
    // after the colon.
    const char* with;
    const char* name;
  };
  for (const Case& c : {Case{"Y", "rb", "YMODEM"}, Case{"X", "rx:SHIP.BIN", "XMODEM"}}) {
    SCOPED_TRACE(c.name);
    // Both rounds receive the same file name. A copy left from the YMODEM round could otherwise
    // pass for the XMODEM result.
    fs::remove_all(got);
    Script s = toMenu();
    // The key is sent without Enter, and the wait includes the protocol's name, so the script
    // stalls if the choice was not taken.
    s.type("D").wait("Enter: ZMODEM").type(c.key).wait(std::string(c.name) + ". Start your");
    s.receive(got, c.with).wait("1 of 1 file(s) sent.").type("\r").wait("Command").type("G").exit();
    const Outcome o = visit(s, "pty");
    ASSERT_TRUE(o.ok) << o.raw;
    // In 128-byte blocks the 153008 bytes fill 1195 and leave 48 over, so 1196 blocks arrive,
    // 153088 bytes with 80 of padding. The excess is cut off only when all of it is Ctrl-Z; other
    // extra bytes stay and fail the comparison.
    std::string received = kvtest::readFile(got + "/SHIP.BIN");
    // XMODEM pads the last block to 128 bytes with Ctrl-Z.
    if (std::string(c.key) == "X" && received.size() > ship.size() &&
        received.find_first_not_of('\x1a', ship.size()) == std::string::npos)
      received.resize(ship.size());
    EXPECT_EQ(received, ship);
  }
}

// The caller cancels the first of two files: it is not sent, the second is
// not tried, and the caller is back at the menu.
TEST_F(RetrievalVisit, ACancelledDownloadEndsCleanly) {
  // 4 MiB, far beyond the 30000 bytes after which the caller cancels, so the abort falls in
  // mid-file.
  const std::string big = kvtest::someBytes(4 << 20, 9);
  kvtest::writeFile(door / "BIG.BIN", big);
  kvtest::writeFile(door / "SHIP.BIN", ship);
  kvtest::writeFile(door / "FILES", "BIG.BIN\r\nSHIP.BIN\r\n");
  Script s = toMenu();
  s.type("D").wait("Enter: ZMODEM").type("\r").wait("Start your download now.");
  s.receiveAndCancel(got, 30000).wait("BIG.BIN: not sent.").wait("Download cancelled.");
  s.wait("0 of 2 file(s) sent.").type("\r").wait("Command").type("G").exit();
  const Outcome o = visit(s, "pty");
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_FALSE(has(o.screen, "File 2 of 2")) << o.screen;
  EXPECT_FALSE(has(door.read("KVDOOR.LOG"), "Downloaded")) << door.read("KVDOOR.LOG");
}

// Turns the parameter into the test's name suffix. GoogleTest accepts only letters, digits and
// underscores there, so new line names must keep to those.
const auto kParamName = [](const auto& line) { return std::string(line.param); };
INSTANTIATE_TEST_SUITE_P(Lines, RetrievalLines, ::testing::Values("pty", "telnet", "utf8"),
                         kParamName);
INSTANTIATE_TEST_SUITE_P(Lines, RetrievalQueue, ::testing::Values("pty", "telnet"), kParamName);

TEST_F(RetrievalVisit, ARestoreLongerThanTheMinutesLeftIsRefused) {
  // 2400 bps and 5 minutes left: SHIP.BIN and PHOTO.JPG take about 17.
  DoorSys d = DoorSys::remote(1);
  // The two files come to 153008 + 90500 = 243508 bytes. At 2400 bps, or 240 characters a second
  // with ten bits to each, that is about 1015 seconds, the 17 minutes named above.
  d.line(2) = "2400";
  d.line(19) = "5";
  // Replaces the drop file from SetUp, and must do so before the visit reads it.
  door.writeDoor(d);
  Script s = toMenu();
  s.type("R").wait("Numbers").type("3 5\r").wait("That is more time than you have left");
  // After the refusal the caller is asked for numbers again, and an empty answer leads back to the
  // menu.
  s.wait("Press <ENTER>").type("\r").wait("Numbers").type("\r").wait("Command").type("G").exit();
  const Outcome o = visit(s, "pty");
  ASSERT_TRUE(o.ok) << o.raw;
  EXPECT_TRUE(has(o.screen, "minute(s) to download at 2400 bps. Minutes Left: 5")) << o.screen;
  EXPECT_FALSE(door.exists("FILES"));
  EXPECT_FALSE(door.exists("SHIP.BIN"));
}

TEST_F(RetrievalVisit, AHangUpMidTransferWritesTheDropFileBackAndTheNextCallerGetsIn) {
  // 3 MiB against a hang-up after 20000 bytes, so the line drops while sz is still sending.
  const std::string big = kvtest::someBytes(3 << 20, 5);
  kvtest::writeFile(door / "BIG.BIN", big);
  kvtest::writeFile(door / "FILES", "BIG.BIN\r\n");
  // An old time on the drop file: the write-back gives it a new one.
  struct utimbuf old {
    946684800, 946684800
  };
  ASSERT_EQ(::utime((door / "DOOR.SYS").c_str(), &old), 0);
  Script s = toMenu();
  s.type("D").wait("Enter: ZMODEM").type("\r").wait("Start your download now.");
  s.receiveAndHangUp(got, 20000).exit();
  const Outcome o = visit(s, "pty");
  ASSERT_TRUE(o.ok) << o.raw;
  struct stat st {};
  ASSERT_EQ(::stat((door / "DOOR.SYS").c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 946684800) << "DOOR.SYS was not written back\n"
                                    << o.raw << "\nLINTEL.ERR: " << door.read("LINTEL.ERR");
  EXPECT_EQ(kvtest::doorSysDefect(door.read("DOOR.SYS")), "");
  EXPECT_TRUE(has(door.read("LINTEL.ERR"), "the caller hung up during the download"));

  // The next caller gets in: no sz and no lock left behind.
  Script next = toMenu();
  // Reaching the menu and leaving normally already shows that the door is free. The check on the
  // screen text below names the particular refusal that a leftover lock would cause.
  next.type("G").exit();
  const Outcome n = visit(next, "pty");
  ASSERT_TRUE(n.ok) << n.raw;
  EXPECT_FALSE(has(n.screen, "Someone Else")) << n.screen;
}

}  // namespace
