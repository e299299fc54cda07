// The door start: command line, configuration file, drop file, the port,
// and the roads that end before the door gets going.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "flow/lintel.h"
#include "flow/lintel_fixtures.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;
using kvtest::runToEnd;
using lintest::contains;

// A door directory with C:\DOORS\KV.CFG naming a remote caller's DOOR.SYS.
void prepare(Rig& rig, const lintest::DoorSysCaller& caller = {}) {
  // KVARN_DRIVE_C makes the rig's directory drive C:, so the DOS path in the configuration leads
  // to DOORS/DOOR.SYS below it. The path is written in small letters on purpose, as the door has
  // to raise it to capitals to match.
  std::filesystem::create_directories(rig.dir / "DOORS");
  rig.setEnv("KVARN_DRIVE_C", rig.dir.path());
  rig.write("DOORS/KV.CFG", lintest::config("c:\\doors\\door.sys"));
  rig.write("DOORS/DOOR.SYS", lintest::doorSys(caller));
}

// True when six full blocks in colour 12 start at the given cell. It pins the place of the big
// letters as well as their presence: the tests expect column 15 for a reported error and 20 for an
// empty command line.
bool bigErrorAt(const Rig& rig, int row, int col) {
  // The "E" of ERROR! has its top row lit across its first columns.
  for (int c = col; c < col + 6; ++c)
    if (rig.screen.cell(row, c).ch != 0xDB || rig.screen.cell(row, c).attr != 12) return false;
  return true;
}

// A command line, the value of the IRQ variable if there is one, and the interrupt number that
// must come out, 0 standing for none found.
struct CommandCase {
  const char* commandLine;
  const char* irqVariable;  // nullptr: not set
  int16_t irq;
};

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, TakesThePathAndTheInterruptLine) {
  const CommandCase& c = GetParam();
  Rig rig;
  prepare(rig);
  // The token is replaced while DOORSTART runs, so the variable has to be set before.
  if (c.irqVariable) rig.setEnv("IRQ", c.irqVariable);
  rig.platform.commandLine = c.commandLine;
  kv::Door& d = *rig.door;
  kv::DOORSTART(d);
  EXPECT_EQ(d.cs.IrqNumber, c.irq);
  // The configuration says c:\doors\door.sys; the capitals come from DOORSTART.
  EXPECT_EQ(d.cs.DropFilePath, "C:\\DOORS\\DOOR.SYS");
  EXPECT_EQ(d.cs.BoardName, "Night Owl BBS");
  EXPECT_EQ(d.cs.UserName, "BOB SMITH");
  EXPECT_EQ(d.cs.FirstName, "BOB");
  EXPECT_EQ(d.cs.LocalMode, 0);
  EXPECT_EQ(d.cs.ComPort, 2);
  EXPECT_EQ(rig.opens, 1);
  EXPECT_TRUE(d.carrierEventArmed);
  ASSERT_TRUE(d.config.has_value()) << "left open for the main flow";
  // DOORSTART has used up the items before "reserved", and the main flow reads on from there. The
  // assertion stops the test before an empty reader is used.
  EXPECT_EQ(d.config->readItem(), "reserved");
}

// The number counts only behind a slash, so a bare %IRQ% gives 0 even with the variable at 5. One
// digit is taken: /45 gives 4. An unset variable, or one without a number, gives 0, and the token
// may be in small letters.
INSTANTIATE_TEST_SUITE_P(Rules, CommandLine,
                         ::testing::Values(CommandCase{"C:\\DOORS\\KV.CFG", nullptr, 0},
                                           CommandCase{"C:\\DOORS\\KV.CFG /4", nullptr, 4},
                                           CommandCase{"   c:\\doors\\kv.cfg /4", nullptr, 4},
                                           CommandCase{"C:\\DOORS\\KV.CFG /%IRQ%", "5", 5},
                                           CommandCase{"C:\\DOORS\\KV.CFG /%irq%", "7", 7},
                                           CommandCase{"C:\\DOORS\\KV.CFG /%IRQ%", nullptr, 0},
                                           CommandCase{"C:\\DOORS\\KV.CFG /%IRQ%", "none", 0},
                                           CommandCase{"C:\\DOORS\\KV.CFG %IRQ%", "5", 0},
                                           CommandCase{"C:\\DOORS\\KV.CFG /X", nullptr, 0},
                                           CommandCase{"C:\\DOORS\\KV.CFG /45", nullptr, 4}));

TEST(DoorStart, SetsTheStartValues) {
  Rig rig;
  prepare(rig);
  rig.platform.commandLine = "C:\\DOORS\\KV.CFG";
  kv::Door& d = *rig.door;
  // A leftover value, so that the 0 below shows a reset and not just an untouched field.
  d.cs.TimeAdjust = 9;
  kv::DOORSTART(d);
  EXPECT_EQ(d.cs.TimeAdjust, 0);
  EXPECT_EQ(d.cs.LineEnd, "\r\n");
  EXPECT_EQ(d.cs.DoorStartMinute, 14 * 60 + 2);
  // The rig's clock stands at 14:02:33, which is 50553 seconds into the day and minute 842.
  EXPECT_EQ(d.cs.LastKeySecond, 14 * 3600 + 2 * 60 + 33);
}

// DOOR.SYS hands the display over switched off: the minutes left are
// current all the same before the first time check.
TEST(DoorStart, MinutesLeftAreCurrentEvenWithTheDisplayOff) {
  Rig rig;
  lintest::DoorSysCaller caller;
  caller.display = "N";
  caller.minutesLeft = 45;
  prepare(rig, caller);
  rig.platform.commandLine = "C:\\DOORS\\KV.CFG";
  kv::Door& d = *rig.door;
  kv::DOORSTART(d);
  EXPECT_EQ(d.cs.DisplayOn, 0);
  EXPECT_EQ(d.cs.MinutesLeft, 45);
  int64_t activity = rig.clock.monotonicMs();
  // A MinutesLeft still at 0 would count as used up here, since CHECKTIME ends the visit below 2.
  kv::CHECKTIME(d, activity);  // does not end the visit
}

TEST(DoorStart, ALocalCallerOpensNoPort) {
  Rig rig;
  lintest::DoorSysCaller caller;
  // Port 0 in DOOR.SYS marks a local caller, which becomes LocalMode 1.
  caller.port = "COM0:";
  prepare(rig, caller);
  rig.platform.commandLine = "C:\\DOORS\\KV.CFG";
  kv::Door& d = *rig.door;
  kv::DOORSTART(d);
  EXPECT_EQ(d.cs.LocalMode, 1);
  EXPECT_EQ(rig.opens, 0);
  EXPECT_FALSE(d.carrierEventArmed);
}

TEST(DoorStart, ExpandsTheBoardsDriveAndDirectoryOnce) {
  Rig rig;
  std::filesystem::create_directories(rig.dir / "node1");
  rig.write("node1/DOOR.SYS", lintest::doorSys({}));
  rig.setEnv("PCBDRIVE", rig.dir.path());
  rig.setEnv("PCBDIR", "/node1");
  // Blanks around the path and a token in small letters must both be accepted.
  rig.write("KV.CFG", lintest::config("  %pcbdrive%%PCBDIR%/door.sys  "));
  rig.platform.commandLine = rig.dir / "KV.CFG";
  kv::Door& d = *rig.door;
  kv::DOORSTART(d);
  // The capitals come before the values go in: door.sys turns into DOOR.SYS, while /node1 and the
  // rig's directory keep their small letters. On a file system that tells case apart, raising them
  // too would miss the file.
  EXPECT_EQ(d.cs.DropFilePath, rig.dir.path() + "/node1/DOOR.SYS") << "values inserted unchanged";
  // Kind 3 is DOOR.SYS, the kind told by the file's name.
  EXPECT_EQ(d.cs.DropFileType, 3);
}

TEST(DoorStart, ASecondOccurrenceOfATokenStays) {
  Rig rig;
  rig.setEnv("PCBDIR", "node1");
  rig.write("KV.CFG", lintest::config("%PCBDIR%/%PCBDIR%/door.sys"));
  rig.platform.commandLine = rig.dir / "KV.CFG";
  kv::Door& d = *rig.door;
  runToEnd([&] { kv::DOORSTART(d); });  // that file does not exist
  // The path is stored before the file is opened, so it can still be read after the failed start.
  // The first token became node1 and the second stayed as written.
  EXPECT_EQ(d.cs.DropFilePath, "node1/%PCBDIR%/DOOR.SYS");
}

// ---- roads that end the program ----

TEST(DoorStartErrors, APathJoinedToItsOptionCannotBeOpened) {
  Rig rig;
  prepare(rig);
  // Without a blank the path runs on to the end and takes in "/4", which names no file.
  rig.platform.commandLine = "C:\\DOORS\\KV.CFG/4";
  kv::Door& d = *rig.door;
  EXPECT_EQ(runToEnd([&] { kv::DOORSTART(d); }), 0);
  EXPECT_TRUE(contains(rig.read("LINTEL.ERR"), "Lintelkit: ERROR #"));
  EXPECT_TRUE(bigErrorAt(rig, 8, 15)) << lintest::screenText(rig);
  // The option is looked for by its slash alone, so it is found although the path swallowed it.
  EXPECT_EQ(d.cs.IrqNumber, 4);
  EXPECT_EQ(rig.opens, 0);
}

TEST(DoorStartErrors, AMissingConfigurationFileIsError53) {
  Rig rig;
  rig.platform.commandLine = "NOSUCH.CFG";
  EXPECT_EQ(runToEnd([&] { kv::DOORSTART(*rig.door); }), 0);
  // The wording "in Line" differs from the "AT LINE" of the door end's own error line, so this
  // pins which of the two wrote first.
  EXPECT_TRUE(rig.read("LINTEL.ERR").starts_with("Lintelkit: ERROR #  53  in Line"));
  EXPECT_TRUE(contains(lintest::screenText(rig), "File not found"));
}

TEST(DoorStartErrors, AConfigurationOfTwoLinesIsError62) {
  Rig rig;
  // The third item is missing, so reading runs past the end of the file.
  rig.write("KV.CFG", "DOOR.SYS\r\nNight Owl BBS\r\n");
  rig.platform.commandLine = "KV.CFG";
  EXPECT_EQ(runToEnd([&] { kv::DOORSTART(*rig.door); }), 0);
  EXPECT_TRUE(rig.read("LINTEL.ERR").starts_with("Lintelkit: ERROR #  62  in Line"));
  EXPECT_TRUE(contains(lintest::screenText(rig), "Input Past End"));
  // The configuration is read before the drop file is touched, so a short one leaves the kind at
  // 0.
  EXPECT_EQ(rig.door->cs.DropFileType, 0) << "no drop file read";
}

TEST(DoorStartErrors, AnEmptyCommandLineShowsTheBigError) {
  // A command line of blanks counts as an empty one.
  for (const char* cmd : {"", "    "}) {
    Rig rig;
    rig.platform.commandLine = cmd;
    EXPECT_EQ(runToEnd([&] { kv::DOORSTART(*rig.door); }), 0);
    EXPECT_TRUE(bigErrorAt(rig, 8, 20)) << lintest::screenText(rig);
    EXPECT_EQ(rig.row(20).substr(19, 41), "No Configuration file has been specified!");
    // A missing argument is told on the screen and not logged as a run-time error.
    EXPECT_FALSE(rig.files.exists("LINTEL.ERR"));
    EXPECT_EQ(rig.opens, 0);
    EXPECT_EQ(lintest::sent(rig), "");
  }
}

TEST(DoorStartErrors, DosBeforeThreeEndsBeforeAnythingIsRead) {
  Rig rig;
  prepare(rig);
  rig.platform.commandLine = "C:\\DOORS\\KV.CFG";
  // The rest of the setup is valid, so the DOS version alone can be what stops the start.
  rig.platform.dosMajor = 2;
  kv::Door& d = *rig.door;
  EXPECT_EQ(runToEnd([&] { kv::DOORSTART(d); }), 0);
  EXPECT_TRUE(
      contains(lintest::screenText(rig), "This program requires the use of DOS 3.x and above!!"));
  // The door end still tries to write the drop file back; with the kind at 0 it finds no writer
  // and says so.
  EXPECT_TRUE(contains(lintest::screenText(rig), "Error writing System File!!"))
      << "no reader ran, so no writer fits";
  EXPECT_EQ(d.cs.DropFileType, 0);
  EXPECT_FALSE(d.config.has_value());
  EXPECT_EQ(rig.opens, 0);
  EXPECT_EQ(lintest::sent(rig), "");
  EXPECT_TRUE(d.ending);
  EXPECT_EQ(rig.read("DOORS/DOOR.SYS"), lintest::doorSys({})) << "the board's file untouched";
}

}  // namespace
