// Pauses, key waits, file tests, the DOS version, attributes, block letters,
// the local backspace and the exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "pc/clock.h"
#include "run/dosutil.h"
#include "run/errors.h"
#include "run/serial.h"
#include "support/rig.h"

namespace {

using kvtest::Rig;

// Ticks that passed between two readings of the fake clock's time of day,
// counted through midnight.
int64_t ticksBetween(const pc::LocalTime& a, const pc::LocalTime& b, int64_t elapsedMs) {
  const int64_t ta = pc::biosTicks(a), tb = pc::biosTicks(b);
  if (tb >= ta) return tb - ta;
  // Across midnight: count on from the monotonic milliseconds instead.
  return elapsedMs * 1193180 / 65536000;
}

// ---------------------------------------------------------------- PAUSESECS

struct PauseCase {
  pc::LocalTime start;
  int16_t n;
  int64_t minTicks, maxTicks;
};

class Pausesecs : public ::testing::TestWithParam<PauseCase> {};

TEST_P(Pausesecs, WaitsEighteenTicksPerUnit) {
  const PauseCase pcase = GetParam();
  Rig rig(pcase.start);
  kv::Door& door = rig.remoteDoor();
  const pc::LocalTime before = rig.clock.now();
  const int64_t ms0 = rig.clock.monotonicMs();
  kv::PAUSESECS(door, pcase.n);
  const int64_t elapsed = rig.clock.monotonicMs() - ms0;
  const int64_t ticks = ticksBetween(before, rig.clock.now(), elapsed);
  EXPECT_GE(ticks, pcase.minTicks);
  EXPECT_LE(ticks, pcase.maxTicks);
  EXPECT_LT(rig.wait.sleeps, 10);  // it sleeps; it does not poll the clock
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pausesecs,
    ::testing::Values(PauseCase{{1994, 12, 21, 14, 2, 33, 0}, 2, 36, 37},
                      PauseCase{{1994, 12, 21, 14, 2, 33, 517}, 1, 18, 19},
                      // The count wraps at midnight, a fraction of a tick early.
                      PauseCase{{1994, 12, 21, 23, 59, 59, 0}, 2, 35, 37},
                      PauseCase{{1994, 12, 21, 14, 2, 33, 0}, 0, 0, 0},
                      PauseCase{{1994, 12, 21, 14, 2, 33, 0}, -3, 0, 0}));

TEST(Pausesecs, PutsPendingOutputOnTheLineAndShowsTheScreen) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  kv::SENDCOM(door, "before the pause");
  kv::PAUSESECS(door, 1);
  EXPECT_EQ(rig.line.sent, "before the pause");
  EXPECT_GT(rig.terminal.shows, 0);
}

TEST(Pausesecs, CallerBytesDoNotCutThePauseShort) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  kv::ARMCARRIER(door);
  rig.callerTypes(300, "abc");
  const int64_t ms0 = rig.clock.monotonicMs();
  kv::PAUSESECS(door, 2);
  EXPECT_GE(rig.clock.monotonicMs() - ms0, 1900);
  EXPECT_EQ(kv::READCOM(door), 'a');  // still there for the input routine
}

// The system clock set back or forward during a pause changes nothing.
TEST(Pausesecs, LastsItsTimeWhenTheClockIsSet) {
  for (int64_t step : {-60'000, -3'600'000, 3'600'000}) {
    Rig rig;
    kv::Door& door = rig.remoteDoor();
    rig.clock.stepTimeOfDayAt(rig.at(500), step);
    rig.callerTypes(1000, "a");  // wakes the wait after the step
    const int64_t ms0 = rig.clock.monotonicMs();
    kv::PAUSESECS(door, 2);
    EXPECT_GE(rig.clock.monotonicMs() - ms0, 1950) << step;
    EXPECT_LE(rig.clock.monotonicMs() - ms0, 2050) << step;
  }
}

struct HangupCase {
  const char* name;
  bool bySignal;
};

class PausesecsHangup : public ::testing::TestWithParam<HangupCase> {};

TEST_P(PausesecsHangup, EndsTheVisitAtOnce) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  door.cs.DropFileType = 9;  // a kind the door end does not write back
  kv::ARMCARRIER(door);
  if (GetParam().bySignal) {
    rig.hangup = true;
  } else {
    rig.line.hangUpAt(rig.at(700));
  }
  const int64_t ms0 = rig.clock.monotonicMs();
  EXPECT_EQ(kvtest::runToEnd([&] { kv::PAUSESECS(door, 5); }), 0);
  EXPECT_LE(rig.clock.monotonicMs() - ms0, 700);
  // The carrier-lost road ran: the sysop sees why the visit ended.
  EXPECT_NE(rig.row(10).find("Carrier lost ..."), std::string::npos);
}

TEST_P(PausesecsHangup, IsLeftAloneWhileTheDoorIsEnding) {
  Rig rig;
  kv::Door& door = rig.remoteDoor();
  kv::ARMCARRIER(door);
  door.ending = true;
  if (GetParam().bySignal) {
    rig.hangup = true;
  } else {
    rig.line.hangUpAt(rig.at(700));
  }
  EXPECT_NO_THROW(kv::PAUSESECS(door, 2));
}

INSTANTIATE_TEST_SUITE_P(Ways, PausesecsHangup,
                         ::testing::Values(HangupCase{"carrier", false},
                                           HangupCase{"sighup", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// ------------------------------------------------------------- WAITLOCALKEY

TEST(Waitlocalkey, AKeyEndsTheWaitAndIsTaken) {
  Rig rig;
  kv::Door& door = rig.localDoor();
  rig.sysopPresses(1200, "x");
  const int64_t ms0 = rig.clock.monotonicMs();
  kv::WAITLOCALKEY(door, 5);
  EXPECT_EQ(rig.clock.monotonicMs() - ms0, 1200);
  EXPECT_EQ(rig.terminal.readKey(), "");
}

TEST(Waitlocalkey, WithoutAKeyWaitsTheWholeTime) {
  Rig rig;
  kv::Door& door = rig.localDoor();
  rig.sysopPresses(7000, "x");
  const int64_t ms0 = rig.clock.monotonicMs();
  kv::WAITLOCALKEY(door, 5);
  EXPECT_EQ(rig.clock.monotonicMs() - ms0, 5000);
  EXPECT_LT(rig.wait.sleeps, 10);
}

// Nobody to read the message: no console and no caller on a line. A failed
// start of a board's headless door then ends at once; with a console, or
// a caller waiting on the line, the wait stays.
TEST(Waitlocalkey, WithNoConsoleAndNoLineItDoesNotWait) {
  struct Case {
    const char* how;
    bool console;
    bool line;
    int64_t waited;
  };
  for (const Case c : {Case{"no console, no line", false, false, 0},
                       Case{"no console, a caller on the line", false, true, 5000},
                       Case{"a console, no line", true, false, 5000}}) {
    SCOPED_TRACE(c.how);
    Rig rig;
    kv::Door& door = c.line ? rig.remoteDoor() : rig.localDoor();
    rig.terminal.noScreen = !c.console;
    const int64_t ms0 = rig.clock.monotonicMs();
    kv::WAITLOCALKEY(door, 5);
    EXPECT_EQ(rig.clock.monotonicMs() - ms0, c.waited);
  }
}

// ------------------------------------------------------ FILEEXISTS, CANOPEN

TEST(Fileexists, FilesAndDirectoriesExist) {
  Rig rig;
  kv::Door& door = rig.localDoor();
  rig.write("TIME", "12\r\n");
  ASSERT_EQ(::mkdir((rig.dir / "WORK").c_str(), 0755), 0);

  const struct {
    std::string name;
    int16_t want;
  } cases[] = {
      {std::string("TIME") + '\0', 0},  // as the door calls it
      {"TIME", 0},
      {"time", 0},  // names match without regard to case
      {"WORK", 0},  // a directory
      {std::string("NODEIN.NOW") + '\0', -1},
      {"", -1},
      {std::string(1, '\0'), -1},
      {"Q:\\NOWHERE\\TIME", -1},  // a drive with no directory behind it
  };
  for (const auto& c : cases) EXPECT_EQ(kv::FILEEXISTS(door, c.name), c.want) << c.name;
}

TEST(Canopen, ReadableFilesOnly) {
  Rig rig;
  kv::Door& door = rig.localDoor();
  rig.write("MAINMENU.ANS", "menu\r\n");
  const std::string long79(79, 'L');
  rig.write(long79, "x");
  ASSERT_EQ(::mkdir((rig.dir / "WORK").c_str(), 0755), 0);

  const struct {
    std::string name;
    int16_t want;
  } cases[] = {
      {"MAINMENU.ANS", -1},
      {"mainmenu.ans", -1},
      {std::string("MAINMENU.ANS") + '\0' + "junk", -1},  // the name ends at NUL
      {long79 + "TAIL", -1},                              // only 79 characters count
      {"MISSING.ANS", 0},
      {"WORK", 0},  // a directory is no file
      {"", 0},
      {"Q:\\MENU.ANS", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kv::CANOPEN(door, c.name), c.want) << c.name;
}

TEST(Canopen, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  Rig rig;
  kv::Door& door = rig.localDoor();
  rig.write("SECRET.TXT", "x");
  ASSERT_EQ(::chmod((rig.dir / "SECRET.TXT").c_str(), 0), 0);
  EXPECT_EQ(kv::CANOPEN(door, "SECRET.TXT"), 0);
  EXPECT_EQ(kv::FILEEXISTS(door, "SECRET.TXT"), 0);
}

// --------------------------------------------------- DOSVERSION, TEXTATTR

TEST(Dosversion, ReportsThePlatformsVersion) {
  const struct {
    int16_t major, minor, wantMajor, wantMinor;
  } cases[] = {{3, 30, 3, 30}, {5, 0, 5, 0}, {0, 0, 1, 0}, {0, 7, 1, 0}};
  for (const auto& c : cases) {
    Rig rig;
    rig.platform.dosMajor = c.major;
    rig.platform.dosMinor = c.minor;
    int16_t major = -5, minor = -5;
    kv::DOSVERSION(rig.localDoor(), major, minor);
    EXPECT_EQ(major, c.wantMajor) << c.major << "." << c.minor;
    EXPECT_EQ(minor, c.wantMinor) << c.major << "." << c.minor;
  }
}

TEST(Textattr, AttributeByte) {
  const struct {
    int16_t fore, back, want;
  } cases[] = {
      {12, 0, 12},   {14, 4, 78}, {16, 7, 240},  // blink from the foreground
      {28, 0, 140},  {7, 9, 151},                // a background of 8-15 lands in bit 7
      {31, 15, 255}, {0, 0, 0},
  };
  for (const auto& c : cases) {
    int16_t attr = -1;
    kv::TEXTATTR(c.fore, c.back, attr);
    EXPECT_EQ(attr, c.want) << c.fore << "," << c.back;
  }
}

// ------------------------------------------------------------------ BIGTEXT

bool lit(char ch, int r, int x) {
  return (kv::fontGlyph(static_cast<uint8_t>(ch))[r] & (0x80 >> x)) != 0;
}

TEST(Bigtext, ErrorCoversItsCellsAndLeavesTheRest) {
  Rig rig;
  kv::Door& door = rig.localDoor();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) rig.screen.setCell(r, c, {'.', 0x07});
  int16_t attr = 0;
  kv::TEXTATTR(12, 0, attr);
  kv::BIGTEXT(door, "ERROR!", {.row = 8, .col = 15, .attr = attr});

  const std::string text = "ERROR!";
  int litCells = 0;
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const pc::Cell cell = rig.screen.cell(r, c);
      const bool inside = r >= 8 && r <= 15 && c >= 15 && c <= 62;
      const bool want = inside && lit(text[(c - 15) / 8], r - 8, (c - 15) % 8);
      if (want) {
        ++litCells;
        EXPECT_EQ(cell, (pc::Cell{0xDB, 0x0C})) << r << "," << c;
      } else {
        EXPECT_EQ(cell, (pc::Cell{'.', 0x07})) << r << "," << c;
      }
    }
  }
  EXPECT_GT(litCells, 6 * 12);  // six solid letters, not a few dots
}

TEST(Bigtext, FillCharacterEmptyTextAndTheScreenEdge) {
  Rig rig;
  kv::Door& door = rig.localDoor();
  kv::BIGTEXT(door, "", {.attr = 0x0C});
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(rig.row(r), std::string(80, ' '));

  // The first character of the fill string is used; letters past column 80
  // or row 25 are cut off, not piled up in the last column.
  kv::BIGTEXT(door, "HI", {.fill = "*#", .row = 20, .col = 75, .attr = 0x1E});
  for (int r = 20; r <= 25; ++r) {
    for (int c = 75; c <= 80; ++c) {
      const bool want = lit('H', r - 20, c - 75);
      EXPECT_EQ(rig.screen.cell(r, c).ch, want ? '*' : ' ') << r << "," << c;
      if (want) {
        EXPECT_EQ(rig.screen.cell(r, c).attr, 0x1E);
      }
    }
  }
}

TEST(Fontglyph, EveryCharacterHasItsOwnShape) {
  std::set<std::string> shapes;
  for (int ch = 33; ch <= 127; ++ch) {
    const uint8_t* g = kv::fontGlyph(static_cast<uint8_t>(ch));
    const std::string shape(reinterpret_cast<const char*>(g), 8);
    EXPECT_NE(shape, std::string(8, '\0')) << "blank glyph for " << ch;
    EXPECT_TRUE(shapes.insert(shape).second) << "glyph of " << ch << " repeats another";
  }
  const uint8_t* space = kv::fontGlyph(' ');
  for (int r = 0; r < 8; ++r) EXPECT_EQ(space[r], 0);
  // Outside 32-127 nothing is drawn.
  for (int ch : {0, 31, 128, 219, 255})
    for (int r = 0; r < 8; ++r) EXPECT_EQ(kv::fontGlyph(static_cast<uint8_t>(ch))[r], 0) << ch;
}

TEST(Fontglyph, CapitalsAreSolidBlocks) {
  // Block capitals stand on the base line of row 6 and have strokes two
  // pixels wide; a glyph drawn off by one row or column fails here.
  const struct {
    char ch;
    const char* rows[8];
  } expected[] = {
      {'E',
       {"#######.", "##......", "##......", "#####...", "##......", "##......", "#######.",
        "........"}},
      {'R',
       {"######..", "##...##.", "##...##.", "######..", "##.##...", "##..##..", "##...##.",
        "........"}},
  };
  for (const auto& e : expected) {
    for (int r = 0; r < 8; ++r) {
      std::string got;
      for (int x = 0; x < 8; ++x) got += lit(e.ch, r, x) ? '#' : '.';
      EXPECT_EQ(got, e.rows[r]) << e.ch << " row " << r;
    }
  }
}

// ----------------------------------------------------------- LOCALBACKSPACE

struct BackspaceCase {
  int row, col;  // local cursor before
  int16_t wantRow, wantCol;
};

class Localbackspace : public ::testing::TestWithParam<BackspaceCase> {};

TEST_P(Localbackspace, ErasesTheCellBefore) {
  const BackspaceCase b = GetParam();
  Rig rig;
  kv::Door& door = rig.localDoor();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) rig.screen.setCell(r, c, {'Q', 0x1E});
  rig.screen.setCursor(b.row, b.col);
  int16_t row = 0, col = 0;
  kv::LOCALBACKSPACE(door, row, col);
  EXPECT_EQ(row, b.wantRow);
  EXPECT_EQ(col, b.wantCol);
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const bool erased = r == b.wantRow && c == b.wantCol;
      // The blank keeps the cell's colours; nothing scrolls.
      EXPECT_EQ(rig.screen.cell(r, c), (pc::Cell{static_cast<uint8_t>(erased ? ' ' : 'Q'), 0x1E}))
          << r << "," << c;
    }
  }
  EXPECT_EQ(rig.screen.areaTop(), 1);
  EXPECT_EQ(rig.screen.areaBottom(), 23);
}

INSTANTIATE_TEST_SUITE_P(Cases, Localbackspace,
                         ::testing::Values(BackspaceCase{5, 1, 4, 80}, BackspaceCase{5, 10, 5, 9},
                                           BackspaceCase{1, 1, 1, 1}, BackspaceCase{24, 1, 23, 80},
                                           BackspaceCase{23, 80, 23, 79}));

// -------------------------------------------------------------- SETEXITCODE

TEST(Setexitcode, KeepsTheLowByteForTheProgramsEnd) {
  Rig rig;
  kv::Door& door = rig.localDoor();
  EXPECT_FALSE(door.exitCodeSet);
  kv::SETEXITCODE(door, 62);
  EXPECT_TRUE(door.exitCodeSet);
  EXPECT_EQ(door.exitCode, 62);
  kv::SETEXITCODE(door, 1);  // a later call only changes the code
  EXPECT_EQ(door.exitCode, 1);
  kv::SETEXITCODE(door, 318);
  EXPECT_EQ(door.exitCode, 62);
}

}  // namespace
