// The error report, LINTEL.ERR and the module traps.
#include <gtest/gtest.h>

#include "run/errors.h"
#include "screen/display.h"
#include "support/rig.h"

namespace {

// The big letters are drawn with this character, so counting it tells whether they were drawn at
// all.
constexpr uint8_t kFullBlock = 0xDB;

// The rig's clock at the time of the example line.
pc::LocalTime at101112() { return {1994, 12, 21, 10, 11, 12, 0}; }

// ERRORREPORT ends the program instead of returning; runToEnd catches that end and hands back the
// exit code. The door must exist already, so call remoteDoor() or localDoor() on the rig first.
int report(kvtest::Rig& rig, int16_t number, int32_t line) {
  return kvtest::runToEnd([&] { kv::ERRORREPORT(*rig.door, number, line); });
}

// Looks at the whole screen, so a count of 0 proves the character is nowhere on it.
int countCells(const pc::Screen& s, uint8_t ch) {
  int n = 0;
  for (int r = 1; r <= pc::Screen::Rows; ++r)
    for (int c = 1; c <= pc::Screen::Cols; ++c) n += s.cell(r, c).ch == ch;
  return n;
}

TEST(ErrorMessage, Table) {
  struct Case {
    int16_t number;
    const char* text;
  };
  // The last five rows are numbers without a message of their own: zero, gaps inside the table (8
  // and 20), one past its end and a negative one. They share one text.
  for (const Case& c : std::initializer_list<Case>{{1, "NEXT without FOR"},
                                                   {5, "Illegal Function Call"},
                                                   {6, "Overflow"},
                                                   {24, "Device Timeout"},
                                                   {53, "File not found"},
                                                   {57, "Device I/O Error"},
                                                   {62, "Input Past End"},
                                                   {64, "Bad file name"},
                                                   {75, "Path/File access error"},
                                                   {76, "Path not found"},
                                                   {0, "Undefined error"},
                                                   {8, "Undefined error"},
                                                   {20, "Undefined error"},
                                                   {77, "Undefined error"},
                                                   {-1, "Undefined error"}}) {
    EXPECT_STREQ(kv::errorMessage(c.number), c.text) << c.number;
  }
}

TEST(ErrorReport, LogLineMatchesTheExample) {
  kvtest::Rig rig(at101112());
  rig.remoteDoor();
  rig.sysopPresses(0, "x");  // the sysop does not wait for the two seconds
  EXPECT_EQ(report(rig, 53, 0), 0);
  // The key is there from the start, so no time passes and the log shows the second the clock
  // began with.
  EXPECT_EQ(rig.read("LINTEL.ERR"),
            "Lintelkit: ERROR #  53  in Line 0  ON 12-21-1994 AT 10:11:12\r\n");
}

TEST(ErrorReport, AppendsAndKeepsEarlierLines) {
  kvtest::Rig rig(at101112());
  rig.remoteDoor();
  rig.write("LINTEL.ERR", "earlier\r\n");
  rig.sysopPresses(0, "x");
  report(rig, 62, -3);
  EXPECT_EQ(rig.read("LINTEL.ERR"),
            "earlier\r\nLintelkit: ERROR #  62  in Line-3  ON 12-21-1994 AT 10:11:12\r\n");
}

TEST(ErrorReport, LocalScreenOnly) {
  kvtest::Rig rig(at101112());
  kv::Door& door = rig.remoteDoor();
  // The cursor starts in the middle of row 4, so finding the message at column 1 of row 5 proves
  // that the report begins with a new line.
  rig.console.locate(4, 10);
  const int64_t start = rig.clock.monotonicMs();
  EXPECT_EQ(report(rig, 53, 0), 0);
  // A new line, the message blinking light red, then the rest in bright white.
  EXPECT_EQ(rig.row(5).substr(0, 31), "File not found  Aborting.......");
  // 0x8C is the blink bit 0x80 plus light red, 12. "File not found" has 14 characters, so column
  // 14 is the last one blinking and column 15 the first in bright white.
  EXPECT_EQ(rig.screen.cell(5, 1).attr, 0x8C);
  EXPECT_EQ(rig.screen.cell(5, 14).attr, 0x8C);
  EXPECT_EQ(rig.screen.cell(5, 15).attr, 0x0F);
  EXPECT_EQ(rig.screen.cursorRow(), 6);
  EXPECT_EQ(rig.screen.bells(), 2);
  // No key: the message stays two seconds.
  EXPECT_EQ(rig.clock.monotonicMs() - start, 2000);
  // Nothing for the caller, no drop file, no exit code.
  door.com->flush();
  // The flush above sends whatever was queued, so an empty string means that nothing was written
  // for the caller, not that it was still waiting to go out.
  EXPECT_EQ(rig.line.sent, "");
  EXPECT_FALSE(door.exitCodeSet);
}

TEST(ErrorReport, NumberOffTheTable) {
  kvtest::Rig rig(at101112());
  rig.localDoor();
  rig.sysopPresses(0, "x");
  report(rig, 20, 7);
  EXPECT_EQ(rig.row(2).substr(0, 15), "Undefined error");
  EXPECT_EQ(rig.read("LINTEL.ERR"),
            "Lintelkit: ERROR #  20  in Line 7  ON 12-21-1994 AT 10:11:12\r\n");
}

TEST(ErrorReport, AnUnwritableLogStillEndsTheProgram) {
  kvtest::Rig rig(at101112());
  rig.localDoor();
  rig.files.failWritesMatching = "LINTEL.ERR";
  // The failed log write must not replace the error being reported: the screen still shows the
  // message of 61, and the exit code stays 0.
  EXPECT_EQ(report(rig, 61, 0), 0);
  EXPECT_EQ(rig.row(2).substr(0, 9), "Disk Full");
}

TEST(ModuleTrap, FrameworkTrapDrawsTheBigError) {
  kvtest::Rig rig(at101112());
  kv::Door& door = rig.localDoor();
  // A marker well away from the big letters; only clearing the screen can turn it into a blank.
  rig.screen.setCell(20, 70, pc::Cell{'q', 0x07});
  const int64_t start = rig.clock.monotonicMs();
  const int code = kvtest::runToEnd([&] {
    kv::trapped(door, kv::Module::Lintel, [&] { throw pc::DosError(53, "KVARN.CFG", 12); });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(door.err.number, 53);
  EXPECT_EQ(door.err.line, 12);
  // The screen was cleared, and "ERROR!" stands in rows 8-15, columns 15-62.
  EXPECT_EQ(rig.screen.cell(20, 70).ch, ' ');
  int inside = 0;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      const pc::Cell cell = rig.screen.cell(r, c);
      if (cell.ch != kFullBlock) continue;
      // Six letters of 8 by 8 cells starting at row 8, column 15 end at row 8 + 7 = 15 and column
      // 15 + 47 = 62.
      EXPECT_TRUE(r >= 8 && r <= 15 && c >= 15 && c <= 62) << r << "," << c;
      EXPECT_EQ(cell.attr, 0x0C) << r << "," << c;
      ++inside;
    }
  EXPECT_GT(inside, 48);  // six letters' worth of blocks
  EXPECT_GT(countCells(rig.screen, kFullBlock), 0);
  // Below the letters: the message; five seconds of big letters, two of message.
  bool message = false;
  // The exact row is left open; the message only has to start at column 1 somewhere from row 8
  // down.
  for (int r = 8; r <= 25; ++r)
    message = message || rig.row(r).find("File not found  Aborting") == 0;
  EXPECT_TRUE(message);
  EXPECT_EQ(rig.clock.monotonicMs() - start, 7000);
  // The log's time is read after both waits: 10:11:12 plus 7 seconds gives 10:11:19.
  EXPECT_EQ(rig.read("LINTEL.ERR"),
            "Lintelkit: ERROR #  53  in Line 12  ON 12-21-1994 AT 10:11:19\r\n");
}

TEST(ModuleTrap, DisplayTrapGoesStraightToTheReport) {
  kvtest::Rig rig(at101112());
  kv::Door& door = rig.localDoor();
  const int64_t start = rig.clock.monotonicMs();
  const int code = kvtest::runToEnd(
      [&] { kv::trapped(door, kv::Module::Display, [&] { throw pc::DosError(62, "TEXT"); }); });
  EXPECT_EQ(code, 0);
  // Unlike the framework's trap, this one neither draws the letters nor waits five seconds for
  // them, so the log is stamped just 2 seconds after the start.
  EXPECT_EQ(countCells(rig.screen, kFullBlock), 0);
  EXPECT_EQ(rig.row(2).substr(0, 14), "Input Past End");
  EXPECT_EQ(rig.clock.monotonicMs() - start, 2000);
  EXPECT_EQ(rig.read("LINTEL.ERR"),
            "Lintelkit: ERROR #  62  in Line 0  ON 12-21-1994 AT 10:11:14\r\n");
}

// A line whose every send fails: the failure belongs to the innermost
// running module, here the display's SHOWTEXT called from framework code.
class FailingLine : public pc::ComPort {
 public:
  // The only override that fails. The carrier stays up and there is no descriptor to wait on, so
  // the visit cannot end as a hang-up and error 57 is what gets reported.
  void send(std::string_view) override { throw pc::DosError(57, "line"); }
  void flush() override {}
  int available() override { return 0; }
  int read() override { return -1; }
  void discardInput() override {}
  bool carrier() override { return true; }
  bool carrierLost() const override { return false; }
  void clearCarrierLost() override {}
  void setDtr(bool) override {}
  void close() override {}
  int waitFd() const override { return -1; }
  void pump() override {}
};

TEST(ModuleTrap, InnermostModuleReports) {
  kvtest::Rig rig(at101112());
  kv::Door& door = rig.remoteDoor();
  // The door owns its port, so this assignment destroys the one remoteDoor() had set up; rig.line
  // no longer sees what the door sends.
  door.com = std::make_unique<FailingLine>();
  rig.sysopPresses(0, "x");
  const int code = kvtest::runToEnd([&] {
    // Two traps are nested here: the framework's outside, SHOWTEXT's own inside. If the error
    // reached the outer one, the big letters would appear, so the zero count below shows that the
    // inner trap ended the program.
    kv::trapped(door, kv::Module::Lintel,
                [&] { kv::SHOWTEXT(door, "hello", {.row = 1, .col = 1}); });
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(countCells(rig.screen, kFullBlock), 0);
  EXPECT_EQ(door.err.number, 57);
  EXPECT_NE(rig.read("LINTEL.ERR").find("ERROR #  57 "), std::string::npos);
}

}  // namespace
