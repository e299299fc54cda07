// The sysop's two status lines (rows 24 and 25 of the local screen) and the
// key legend that can take their place. Never sent to the caller.
//
// The fields are written straight into the screen cells: the console would
// take the left arrow of the legend (character 27) for the start of an
// escape sequence, and a field that ends in column 80 of row 25 must not
// wrap and scroll the screen. A field that runs past column 80 is cut there.
#include <string>
#include <string_view>

#include "run/callerstate.h"
#include "run/dosutil.h"
#include "run/dropkind.h"
#include "run/errorlog.h"
#include "run/errors.h"
#include "run/numbers.h"
#include "screen/display.h"
#include "screen/layout.h"

namespace kv {
namespace {

uint8_t attrOf(int16_t fore, int16_t back) {
  int16_t a = 0;
  TEXTATTR(fore, back, a);
  return static_cast<uint8_t>(a);
}

// Writes fields along one status row; col is where the next field starts
// when it follows the previous one ("then").
class RowWriter {
 public:
  RowWriter(pc::Screen& screen, int row) : screen_(screen), row_(row) {}
  void at(int col, std::string_view text, uint8_t attr) {
    col_ = col;
    then(text, attr);
  }
  void then(std::string_view text, uint8_t attr) {
    for (char c : text) {
      if (col_ >= 1 && col_ <= pc::Screen::Cols)
        screen_.setCell(row_, col_, pc::Cell{static_cast<uint8_t>(c), attr});
      ++col_;
    }
  }
  int col() const { return col_; }

 private:
  pc::Screen& screen_;
  int row_;
  int col_ = 1;
};

// The number right-aligned in `width` places, digits grouped by a comma
// when asked; a number that does not fit is written whole.
std::string formatUsing(int64_t v, size_t width, bool comma) {
  std::string d = digits(v);
  if (comma) {
    const size_t first = d[0] == '-' ? 1 : 0;
    for (size_t k = d.size(); k > first + 3; k -= 3) d.insert(k - 3, 1, ',');
  }
  if (d.size() < width) d.insert(0, width - d.size(), ' ');
  return d;
}

std::string nodeText(int16_t node) { return node < 10 ? digits(node) + " " : digits(node); }

std::string timesOnText(int16_t n) {
  if (n > 9999) return formatUsing(n, 6, true);
  if (n > 999) return formatUsing(n, 5, true);
  if (n > 99) return formatUsing(n, 3, false);
  if (n > 9) return formatUsing(n, 2, false);
  return printNumber(n);
}

// Minutes above 999 take columns 70-73, others 71-73. Column 70 is blanked
// for the short form so that a value that drops below 1000 leaves no digit
// of the old one behind.
void minutesField(RowWriter& w, int16_t minutes, uint8_t attr) {
  if (minutes > 999) {
    w.at(70, formatUsing(minutes, 4, false), attr);
  } else {
    w.at(70, " ", attr);
    w.at(71, formatUsing(minutes, 3, false), attr);
  }
}

void timeFields(Door& door, const std::string& clockText, uint8_t attr) {
  RowWriter r24(door.pc.screen, layout::kStatusRow1), r25(door.pc.screen, layout::kStatusRow2);
  minutesField(r24, door.cs.MinutesUsed, attr);
  minutesField(r25, door.cs.MinutesLeft, attr);
  r25.at(75, clockText.substr(0, 5), attr);
}

void fullLines(Door& door, const std::string& clockText) {
  const CallerState& cs = door.cs;
  const uint8_t bar = attrOf(0, 7);
  // Every full drawing starts from blank rows, so a value that got shorter
  // (a security level going from 100 to 99) leaves nothing of the old one.
  layout::clearStatusRows(door.pc.screen, bar);

  RowWriter r24(door.pc.screen, layout::kStatusRow1);
  r24.at(1, nodeText(cs.NodeNumber), attrOf(14, 4));
  const bool corrected = cs.LocalMode == 0 && cs.ErrorCorrected != 0;
  r24.then("(" + cs.BaudRate + (corrected ? "E" : "") + ") " + cs.UserName, bar);
  const std::string name = cs.DoorName + cs.DoorVersion;
  int64_t c = 79 - static_cast<int64_t>(name.size());
  c = c >= 0 ? c / 2 : -((-c + 1) / 2);  // rounded down
  if (r24.col() > c) c = r24.col() + 2;
  r24.at(static_cast<int>(c), name, bar);
  minutesField(r24, cs.MinutesUsed, bar);
  if (isPcboardKind(cs.DropFileType)) r24.at(74, cs.SysopChar, attrOf(16, 7));
  r24.at(75, cs.LogonTime, bar);

  RowWriter r25(door.pc.screen, layout::kStatusRow2);
  r25.at(1, cs.AnsiDetected == -1 ? "G" : "A", bar);
  r25.at(3, "(" + cs.LastCallDate + ")  ", bar);
  // The number in Sec( ) has never had a source: the door always showed 0,
  // and the columns after it are laid out for that one digit.
  r25.at(15, "Sec(0)=" + digits(cs.SecurityLevel), bar);
  r25.at(27, "Times On=" + timesOnText(cs.TimesOn), bar);
  r25.then("  Up:Dn=" + digits(cs.Uploads) + ":" + digits(cs.Downloads), bar);
  r25.at(60, "HOME=Help", bar);
  minutesField(r25, cs.MinutesLeft, bar);
  r25.at(75, clockText.substr(0, 5), bar);
}

// A sysop's terminal too small for the status lines says so once on its own
// screen; the log keeps it.
void noteSmallTerminal(Door& door, const pc::LocalTime& now) {
  const std::string note = door.pc.terminal.takeSizeNote();
  if (note.empty()) return;
  appendErrorLog(door.pc.files, "Kelvarn: " + note + logStamp(now), note, door.pc.lastResort);
}

void statusLine(Door& door, int16_t mode) {
  CallerState& cs = door.cs;
  pc::Screen& screen = door.pc.screen;
  pc::Console& con = door.pc.console;
  const pc::LocalTime now = door.pc.clock.now();
  noteSmallTerminal(door, now);
  // The minutes count what passed, whatever the system clock was set to.
  const pc::LocalTime counted = door.minuteClock.now(door.pc.clock);
  timeBookkeeping(cs, counted.hour, counted.minute);
  if (cs.DisplayOn != -1) {
    layout::textArea(screen);
    con.setColor(7, 0);
    return;
  }
  layout::wholeScreen(screen);
  if (cs.StatusRedraw != 0) {
    mode = 1;
    cs.StatusRedraw = 0;
  }
  const std::string clockText = pc::timeText(now);
  if (mode == 2) {
    con.setColor(0, 7);
    timeFields(door, clockText, attrOf(0, 7));
  } else {
    fullLines(door, clockText);
  }
  con.locate(cs.CursorRow, cs.CursorCol);
  layout::textArea(screen);
  con.setColor(7, 0);
}

const std::string kLegendPcb = std::string("ALT-N = NEXT   ALT-X = DOS    ") + "\x18" +
                               " = Time+   " + "\x19" + " = Time-   " + "\x1a" + " = Level+   " +
                               "\x1b" + " = Level-";
const std::string kLegendOther = std::string(" ") + "\x18" + " = Add Time     " + "\x19" +
                                 " = Subtract Time     " + "\x1a" + " = Add Level     " + "\x1b" +
                                 " = Subtract Level ";
constexpr std::string_view kLegendKeys =
    "  F3=Print[ ]  F4=Page[ ]  F5=Shell  F7=Alarm[ ]  F8=Dump  F9=Display  F10=Chat";

}  // namespace

void STATUSLINE(Door& door, int16_t mode) {
  trapped(door, Module::Display, [&] { statusLine(door, mode); });
}

void HELPLINES(Door& door) {
  trapped(door, Module::Display, [&] {
    CallerState& cs = door.cs;
    pc::Screen& screen = door.pc.screen;
    pc::Console& con = door.pc.console;
    const uint8_t bar = attrOf(0, 7);
    if (cs.StatusRedraw == 0) {
      cs.StatusRedraw = 1;
      if (cs.DisplayOn != -1) return;
      layout::wholeScreen(screen);
      layout::clearStatusRows(screen, bar);
      RowWriter r24(screen, layout::kStatusRow1), r25(screen, layout::kStatusRow2);
      r24.at(1, nodeText(cs.NodeNumber), attrOf(14, 4));
      r24.then(isPcboardKind(cs.DropFileType) ? kLegendPcb : kLegendOther, bar);
      r25.at(1, kLegendKeys, bar);
      r25.at(12, cs.PrinterOn == -1 ? "Y" : "N", bar);
      r25.at(24, cs.PageBell == -1 ? "Y" : "N", bar);
      r25.at(47, cs.CallerAlarm == -1 ? "Y" : "N", bar);
      layout::textArea(screen);
      con.setColor(7, 0);
      if (cs.CursorRow > layout::kLastTextRow) cs.CursorRow = layout::kLastTextRow;
      con.locate(cs.CursorRow, cs.CursorCol);
      screen.setCursorVisible(true);
    } else if (cs.StatusRedraw == 1) {
      cs.StatusRedraw = 0;
      if (cs.DisplayOn != -1) return;
      layout::wholeScreen(screen);
      layout::clearStatusRows(screen, bar);
      layout::textArea(screen);
      con.locate(cs.CursorRow, cs.CursorCol);
      screen.setCursorVisible(true);
      statusLine(door, 1);
    }
  });
}

}  // namespace kv
