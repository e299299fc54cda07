// The sysop's status lines and the key legend on rows 24 and 25.
#include <gtest/gtest.h>

#include "screen/display.h"
#include "support/rig.h"

namespace {

constexpr uint8_t kBar = 0x70;   // black on light grey
constexpr uint8_t kNode = 0x4E;  // yellow on red

// An 80-column row of blanks with texts put at their columns.
struct Canvas {
  // Kept at 80 characters so that it can be compared with a whole screen row; a text running past
  // the end would lengthen it and fail the comparison.
  std::string s = std::string(80, ' ');
  // Columns count from 1, as on the screen. Returning the canvas lets calls be chained, and a
  // later text overwrites an earlier one.
  Canvas& at(int col, const std::string& text) {
    s.replace(static_cast<size_t>(col - 1), text.size(), text);
    return *this;
  }
};

struct StatusTest : ::testing::Test {
  kvtest::Rig rig;  // the clock reads 14:02:33
  kv::Door& door = rig.remoteDoor();
  // The values fit the 14:02 clock: logon at minute 830 and now 842 make 12 minutes used, and the
  // door started this very minute, so all 60 minutes are left. Changing one of these times shifts
  // the expected columns in several tests.
  void SetUp() override {
    auto& cs = door.cs;
    cs.NodeNumber = 3;
    cs.BaudRate = "9600";
    cs.ErrorCorrected = 1;
    cs.UserName = "JOHN SMITH";
    cs.DoorName = "Kelvarn";
    cs.DoorVersion = " v2.4";
    cs.DropFileType = 3;
    cs.SysopChar = "S";
    cs.LogonTime = "13:50";
    cs.LogonMinute = 13 * 60 + 50;
    cs.DoorStartMinute = 14 * 60 + 2;
    cs.StartMinutesLeft = 60;
    cs.LastCallDate = "12-20-94";
    cs.SecurityLevel = 110;
    cs.TimesOn = 42;
    cs.Uploads = 3;
    cs.Downloads = 7;
    // A place inside the text area that is neither the start nor the end, so a drawing that fails
    // to put the cursor back is noticed.
    cs.CursorRow = 7;
    cs.CursorCol = 12;
  }
  // Sets LogonMinute so that the bookkeeping at 14:02 gives this MinutesUsed.
  void minutesUsed(int n) {
    // Wraps past midnight. For n = 1000, 842 - 1000 = -158, and since % keeps the sign in C++,
    // 1440 is added to get 1282. The bookkeeping then sees 842 - 1282 + 1440 = 1000 minutes.
    door.cs.LogonMinute = static_cast<int16_t>(((842 - n) % 1440 + 1440) % 1440);
  }
  std::string at(int row, int col, size_t n) {
    return rig.row(row).substr(static_cast<size_t>(col - 1), n);
  }
};

TEST_F(StatusTest, FullLines) {
  kv::STATUSLINE(door, 1);
  // The door name is centred by (79 - length) / 2: "Kelvarn v2.4" has 12 characters, which gives
  // column 33.
  EXPECT_EQ(rig.row(24), Canvas()
                             .at(1, "3 (9600E) JOHN SMITH")
                             .at(33, "Kelvarn v2.4")
                             .at(71, " 12")
                             .at(75, "13:50")
                             .s);
  EXPECT_EQ(rig.row(25), Canvas()
                             .at(1, "G (12-20-94)")
                             .at(15, "Sec(0)=110")
                             .at(27, "Times On=42  Up:Dn=3:7")
                             .at(60, "HOME=Help")
                             .at(71, " 60")
                             .at(75, "14:02")
                             .s);
  for (int c = 1; c <= 80; ++c) {
    EXPECT_EQ(rig.screen.cell(24, c).attr, c <= 2 ? kNode : kBar) << c;
    EXPECT_EQ(rig.screen.cell(25, c).attr, kBar) << c;
  }
  // The bookkeeping ran; the cursor, the text area and the colour are back.
  EXPECT_EQ(door.cs.MinutesUsed, 12);
  EXPECT_EQ(door.cs.MinutesLeft, 60);
  EXPECT_EQ(rig.screen.cursorRow(), 7);
  EXPECT_EQ(rig.screen.cursorCol(), 12);
  EXPECT_EQ(rig.screen.areaBottom(), 23);
  EXPECT_EQ(rig.console.attr(), 0x07);
  // Drawing the status lines sends the caller nothing.
  EXPECT_EQ(rig.line.sent, "");
}

TEST_F(StatusTest, NodeNumberAndConnection) {
  struct Case {
    int16_t node;
    std::string base;
    int16_t local;
    int16_t ec;
    std::string want;
  };
  // A one-digit node is padded to two places, so the bracket stays in column 3. Any nonzero flag,
  // 1 or -1, adds the E, but a local session shows none.
  for (const Case& c : std::initializer_list<Case>{{3, "9600", 0, 1, "3 (9600E) "},
                                                   {12, "9600", 0, 1, "12(9600E) "},
                                                   {3, "9600", 0, 0, "3 (9600) "},
                                                   {3, "LOCAL", 1, 1, "3 (LOCAL) "},
                                                   {3, "2400", 0, -1, "3 (2400E) "}}) {
    door.cs.NodeNumber = c.node;
    door.cs.BaudRate = c.base;
    door.cs.LocalMode = c.local;
    door.cs.ErrorCorrected = c.ec;
    kv::STATUSLINE(door, 1);
    EXPECT_EQ(at(24, 1, c.want.size() + 10), c.want + "JOHN SMITH") << c.want;
    EXPECT_EQ(rig.screen.cell(24, 2).attr, kNode) << c.want;
    EXPECT_EQ(rig.screen.cell(24, 3).attr, kBar) << c.want;
  }
}

TEST_F(StatusTest, DoorNameColumn) {
  door.cs.DoorName = "Kelvarn Tape Door";
  door.cs.DoorVersion = " 2.4";  // 21 characters: (79 - 21) / 2 = 29
  kv::STATUSLINE(door, 1);
  EXPECT_EQ(at(24, 29, 21), "Kelvarn Tape Door 2.4");
  EXPECT_EQ(at(24, 28, 1), " ");

  // The name field ends at column 35, so the cursor is at 36: two more.
  door.cs.UserName = std::string(25, 'N');
  kv::STATUSLINE(door, 1);
  EXPECT_EQ(at(24, 36, 3), "  K");
}

TEST_F(StatusTest, MinutesColumns) {
  struct Case {
    int minutes;
    int col;
    std::string text;
  };
  // Up to 999 the number is right-aligned in three places from column 71; a fourth digit takes
  // column 70.
  for (const Case& c : std::initializer_list<Case>{
           {1000, 70, "1000"}, {999, 71, "999"}, {5, 71, "  5"}, {0, 71, "  0"}}) {
    minutesUsed(c.minutes);
    door.cs.StartMinutesLeft = static_cast<int16_t>(c.minutes);
    door.cs.DoorStartMinute = 842;
    kv::STATUSLINE(door, 1);
    EXPECT_EQ(at(24, c.col, c.text.size()), c.text) << c.minutes;
    EXPECT_EQ(at(25, c.col, c.text.size()), c.text) << c.minutes;
    // The cases run from 1000 down on the same screen, so column 70 must be blanked or the old 1
    // would stand before 999.
    EXPECT_EQ(at(24, 70, 4), c.minutes > 999 ? c.text : " " + c.text) << c.minutes;
  }
}

TEST_F(StatusTest, SysopCharOnlyForPcboardKinds) {
  // Going from kind 2 to kind 3 also checks that the character drawn for the earlier kinds is
  // wiped again. Its 0xF0 is the bar colour 0x70 plus the blink bit 0x80.
  for (int16_t kind : {1, 2, 3, 5}) {
    door.cs.DropFileType = kind;
    kv::STATUSLINE(door, 1);
    const pc::Cell cell = rig.screen.cell(24, 74);
    if (kind <= 2) {
      EXPECT_EQ(cell.ch, 'S') << kind;
      EXPECT_EQ(cell.attr, 0xF0) << kind;  // black on grey, blinking
    } else {
      EXPECT_EQ(cell, (pc::Cell{' ', kBar})) << kind;
    }
  }
}

TEST_F(StatusTest, TimesOnFormats) {
  struct Case {
    int16_t n;
    std::string want;
  };
  // One digit gets a blank on each side, two or three digits get none, and from 1,000 on a comma
  // is put in. 32767 is the largest value the field can hold.
  for (const Case& c : std::initializer_list<Case>{{5, " 5 "},
                                                   {0, " 0 "},
                                                   {42, "42"},
                                                   {100, "100"},
                                                   {999, "999"},
                                                   {1234, "1,234"},
                                                   {12345, "12,345"},
                                                   {32767, "32,767"}}) {
    door.cs.TimesOn = c.n;
    kv::STATUSLINE(door, 1);
    const std::string want = "Times On=" + c.want + "  Up:Dn=3:7";
    EXPECT_EQ(at(25, 27, want.size() + 1), want + " ") << c.n;
  }
}

TEST_F(StatusTest, AnsiMarkAndBigNumbers) {
  door.cs.AnsiDetected = 0;
  door.cs.SecurityLevel = 12345;
  door.cs.Uploads = 12345;
  door.cs.Downloads = -2;
  kv::STATUSLINE(door, 1);
  EXPECT_EQ(at(25, 1, 1), "A");
  EXPECT_EQ(at(25, 15, 12), "Sec(0)=12345");
  // Column 38 follows directly after "Times On=42". The upload and download counts get no comma,
  // and a minus sign is shown as it is.
  EXPECT_EQ(at(25, 38, 17), "  Up:Dn=12345:-2 ");
}

TEST_F(StatusTest, TimeFieldsOnlyInModeTwo) {
  kv::STATUSLINE(door, 1);
  const std::string row24 = rig.row(24), row25 = rig.row(25);
  rig.clock.advance(3 * 60 * 1000);   // 14:05:33
  door.cs.UserName = "SOMEONE ELSE";  // not redrawn by mode 2
  kv::STATUSLINE(door, 2);
  // The old row is laid down first and only the changed fields over it, so any other redrawn
  // column would fail. Three minutes later 12 used becomes 15 and 60 left becomes 57.
  EXPECT_EQ(rig.row(24), Canvas().at(1, row24).at(71, " 15").s);
  EXPECT_EQ(rig.row(25), Canvas().at(1, row25).at(71, " 57").at(75, "14:05").s);
  EXPECT_EQ(rig.screen.cursorRow(), 7);
  EXPECT_EQ(rig.screen.cursorCol(), 12);
}

TEST_F(StatusTest, ShorterValuesLeaveNoOldDigits) {
  door.cs.SecurityLevel = 100;
  door.cs.StartMinutesLeft = 1000;
  kv::STATUSLINE(door, 1);
  EXPECT_EQ(at(25, 70, 4), "1000");
  door.cs.SecurityLevel = 99;  // the Left arrow, then a full drawing
  kv::STATUSLINE(door, 1);
  EXPECT_EQ(at(25, 15, 12), "Sec(0)=99   ");
  // A positive adjustment takes time away: 1000 - 1 = 999, one digit shorter than what is on the
  // screen.
  door.cs.TimeAdjust = 1;  // a minute less, then a time refresh
  kv::STATUSLINE(door, 2);
  EXPECT_EQ(at(25, 70, 4), " 999");
}

TEST_F(StatusTest, LongFieldsStopAtTheRightEdge) {
  // A marker in the top row; text running on past column 80 of row 25 would scroll the screen and
  // move it.
  rig.screen.setCell(1, 1, pc::Cell{'T', 0x07});
  door.cs.UserName = std::string(100, 'U');
  door.cs.LogonTime = "13:50:59:99";
  kv::STATUSLINE(door, 1);
  // From column 75 only six places are left on the row, so the eleven characters are cut there and
  // do not run on into row 25.
  EXPECT_EQ(at(24, 75, 6), "13:50:");
  EXPECT_EQ(rig.row(25).substr(0, 3), "G (");
  EXPECT_EQ(rig.screen.cell(1, 1).ch, 'T');  // nothing scrolled
}

TEST_F(StatusTest, DisplayOffStillKeepsTheTime) {
  door.cs.DisplayOn = 0;
  // Opened to all 25 rows on purpose: the call has to set the area back to 1-23 even though it
  // draws nothing.
  rig.screen.setTextArea(1, 25);
  kv::STATUSLINE(door, 1);
  EXPECT_EQ(door.cs.MinutesLeft, 60);
  rig.clock.advance(10 * 60 * 1000);
  kv::STATUSLINE(door, 2);
  EXPECT_EQ(door.cs.MinutesLeft, 50);
  EXPECT_EQ(door.cs.MinutesUsed, 22);
  EXPECT_EQ(rig.screen.areaBottom(), 23);
  EXPECT_EQ(rig.row(24), std::string(80, ' '));
}

TEST_F(StatusTest, OverflowInTheBookkeepingIsReported) {
  door.cs.StartMinutesLeft = 32767;
  // Taking away -32768 adds to the time: 32767 + 32768 = 65535, which does not fit in 16 bits.
  door.cs.TimeAdjust = -32768;  // far too many minutes given
  const int code = kvtest::runToEnd([&] { kv::STATUSLINE(door, 2); });
  // The end code is 0 despite the error, so the failure has to be read from door.err and from the
  // log.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(door.err.number, 6);
  EXPECT_NE(rig.read("LINTEL.ERR").find("ERROR #  6 "), std::string::npos);
}

// Bytes 0x18 to 0x1b are the up, down, right and left arrows in cp437. The blank after each one
// also ends the hex escape, which would otherwise swallow a following hex digit.
const std::string kLegendPcb =
    "ALT-N = NEXT   ALT-X = DOS    \x18 = Time+   \x19 = Time-   \x1a = Level+   \x1b = Level-";
const std::string kLegendOther =
    " \x18 = Add Time     \x19 = Subtract Time     \x1a = Add Level     \x1b = Subtract Level ";
// The marks go between the brackets, at columns 12, 24 and 47; a change to this text moves those
// columns in the tests.
const std::string kKeys =
    "  F3=Print[ ]  F4=Page[ ]  F5=Shell  F7=Alarm[ ]  F8=Dump  F9=Display  F10=Chat";

TEST_F(StatusTest, LegendForEachKind) {
  // With "3 " in front, 77 characters reach column 79 and leave the last column blank. A wrong
  // count in the constants stops the test before any drawing is compared.
  ASSERT_EQ(kLegendPcb.size(), 77u);
  ASSERT_EQ(kLegendOther.size(), 77u);
  struct Case {
    int16_t kind;
    std::string legend;
  };
  for (const Case& c : std::initializer_list<Case>{
           {1, kLegendPcb}, {2, kLegendPcb}, {3, kLegendOther}, {9, kLegendOther}}) {
    door.cs.DropFileType = c.kind;
    // HELPLINES toggles on this flag, so it is cleared for each kind; left at 1, the next call
    // would bring back the status lines in place of the legend.
    door.cs.StatusRedraw = 0;
    // Nonzero shows as Y and 0 as N. Page differs from the other two, so a mark put in the wrong
    // bracket is noticed.
    door.cs.PrinterOn = -1;
    door.cs.PageBell = 0;
    door.cs.CallerAlarm = -1;
    kv::HELPLINES(door);
    EXPECT_EQ(door.cs.StatusRedraw, 1);
    EXPECT_EQ(rig.row(24), Canvas().at(1, "3 " + c.legend).s) << c.kind;
    EXPECT_EQ(rig.row(25), Canvas().at(1, kKeys).at(12, "Y").at(24, "N").at(47, "Y").s) << c.kind;
    EXPECT_EQ(rig.screen.cell(24, 1).attr, kNode);
    EXPECT_EQ(rig.screen.cell(24, 40).attr, kBar);
    EXPECT_EQ(rig.screen.cell(25, 80).attr, kBar);
  }
  EXPECT_EQ(rig.screen.cursorRow(), 7);
  EXPECT_EQ(rig.screen.cursorCol(), 12);
  EXPECT_EQ(rig.screen.areaBottom(), 23);
  EXPECT_EQ(rig.console.attr(), 0x07);
  EXPECT_EQ(rig.line.sent, "");
}

TEST_F(StatusTest, LegendToggles) {
  kv::STATUSLINE(door, 1);
  const std::string status25 = rig.row(25);
  kv::HELPLINES(door);  // Home: the legend
  EXPECT_EQ(rig.row(25).substr(0, 12), "  F3=Print[N");
  kv::HELPLINES(door);  // Home again: the status lines at once
  EXPECT_EQ(door.cs.StatusRedraw, 0);
  EXPECT_EQ(rig.row(25), status25);

  kv::HELPLINES(door);
  door.cs.PrinterOn = -1;  // F3: the mark flips, the legend stays
  // Clearing the flag first makes the next call draw the legend afresh with the new mark;
  // otherwise it would count as a second press of Home and remove it.
  door.cs.StatusRedraw = 0;
  kv::HELPLINES(door);
  EXPECT_EQ(rig.row(25).substr(0, 12), "  F3=Print[Y");

  // The next time refresh replaces the legend by the full status lines.
  kv::STATUSLINE(door, 2);
  EXPECT_EQ(door.cs.StatusRedraw, 0);
  EXPECT_EQ(rig.row(25), status25);
  EXPECT_EQ(rig.row(24).substr(0, 10), "3 (9600E) ");
}

TEST_F(StatusTest, LegendWithDisplayOffOnlyFlips) {
  door.cs.DisplayOn = 0;
  door.cs.CursorRow = 25;
  kv::HELPLINES(door);
  EXPECT_EQ(door.cs.StatusRedraw, 1);
  EXPECT_EQ(rig.row(24), std::string(80, ' '));
  kv::HELPLINES(door);
  // The flag flips on both calls although nothing is drawn, so it keeps count of the presses while
  // the display is off.
  EXPECT_EQ(door.cs.StatusRedraw, 0);
  EXPECT_EQ(rig.row(25), std::string(80, ' '));
}

TEST_F(StatusTest, LegendKeepsTheCursorInTheTextArea) {
  door.cs.CursorRow = 25;
  kv::HELPLINES(door);
  // Row 25 is outside the text area, so both the stored row and the real cursor are brought back
  // to 23, its last row.
  EXPECT_EQ(door.cs.CursorRow, 23);
  EXPECT_EQ(rig.screen.cursorRow(), 23);
}

}  // namespace
