// GETLINE: the door's only input loop. Each pass refreshes the status lines,
// watches carrier and time, takes one character from the caller and one key
// from the local keyboard, edits the line and serves the sysop keys. Sysop
// keys come only from the local keyboard: nothing the caller sends is one.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "flow/lintel.h"
#include "run/dosutil.h"
#include "run/dropkind.h"
#include "run/errors.h"
#include "run/numbers.h"
#include "run/schedule.h"
#include "run/serial.h"
#include "screen/display.h"
#include "screen/layout.h"

namespace kv {
namespace {

// The sysop keys as KEYCODE numbers them, from their one spelling in pc/terminal.h.
namespace code {
using pc::extendedCode;
namespace scan = pc::scan;
constexpr int16_t Esc = 27;
constexpr int16_t Up = extendedCode(scan::Up), Down = extendedCode(scan::Down),
                  Left = extendedCode(scan::Left), Right = extendedCode(scan::Right),
                  Home = extendedCode(scan::Home);
constexpr int16_t F3 = extendedCode(scan::F3), F4 = extendedCode(scan::F4),
                  F5 = extendedCode(scan::F5), F7 = extendedCode(scan::F7),
                  F8 = extendedCode(scan::F8), F9 = extendedCode(scan::F9),
                  F10 = extendedCode(scan::F10);
constexpr int16_t AltX = extendedCode(scan::AltX), AltN = extendedCode(scan::AltN);
static_assert(Up == 18432 && F10 == 17408 && AltN == 12544);  // the numbers DOS gives
}  // namespace code

uint8_t firstByte(const std::string& s) { return s.empty() ? 0 : static_cast<uint8_t>(s[0]); }
bool printable(const std::string& s) { return firstByte(s) >= 32; }
bool highByte(const std::string& s) { return firstByte(s) >= 128; }
// Backspace; DEL too, which most terminals send for it today.
bool backspace(const std::string& s) { return s == "\b" || s == "\x7f"; }

int32_t minuteOfDay(const pc::LocalTime& t) { return t.hour * 60 + t.minute; }

// The clock as "hh:mm" for the screens, and the minute the chat is counted
// by: the steady one, so a clock set back during a chat gives nothing back.
struct ChatClock {
  std::string hhmm;
  int16_t minute;
};
ChatClock chatClock(Door& door) {
  const pc::LocalTime shown = door.pc.clock.now();
  const pc::LocalTime counted = door.minuteClock.now(door.pc.clock);
  return {left(pc::timeText(shown), 5), static_cast<int16_t>(minuteOfDay(counted))};
}

int16_t flip(int16_t toggle) { return toggle == -1 ? 0 : -1; }

void lineEnd(Door& door) {
  if (door.cs.SkipNewLine == 1) {
    door.cs.SkipNewLine = 0;
    return;
  }
  NEWLINES(door, 1);
}

void flipSysopChar(Door& door, const char* letter) {
  CallerState& cs = door.cs;
  if (isPcboardKind(cs.DropFileType)) cs.SysopChar = cs.SysopChar == letter ? " " : letter;
  if (cs.DisplayOn == -1) STATUSLINE(door, 1);
}

void chat(Door& door) {
  CallerState& cs = door.cs;
  noteActivity(door);
  int16_t savedDisplay = cs.DisplayOn;
  cs.DisplayOn = -1;
  CLEARSCREEN(door, 0);
  const ChatClock start = chatClock(door);
  SHOWTEXT(door, "Sysop CHAT active at " + start.hhmm,
           {.row = cs.CursorRow, .col = cs.CursorCol, .newline = true});
  cs.ChatActive = 1;
  cs.CursorRow = 3;
  cs.CursorCol = 1;
  door.pc.screen.setCursor(cs.CursorRow, cs.CursorCol);
  do {
    GETLINE(door, {.fore = 10});
    door.pc.screen.setCursor(cs.CursorRow, cs.CursorCol);
  } while (cs.InputLine != "\x1b");

  cs.InputLine = "";
  noteActivity(door);
  int64_t activity = door.input.lastKeyMs;
  CHECKTIME(door, activity);
  NEWLINES(door, 2);
  const ChatClock end = chatClock(door);
  SHOWTEXT(door, "Sysop CHAT ended at " + end.hhmm,
           {.row = cs.CursorRow, .col = cs.CursorCol, .newline = true});
  int32_t minutes = end.minute - start.minute;
  if (minutes < 0) minutes += 1440;
  // The chat is not charged to the caller.
  cs.TimeAdjust = checked16(int64_t{cs.TimeAdjust} - minutes);
  STATUSLINE(door, 2);
  cs.ChatActive = 0;
  door.input.screenLost = InputTimes::Lost::Chat;
  cs.DisplayOn = savedDisplay;
  if (savedDisplay == 0) {
    door.hidden = std::make_unique<HiddenPicture>(door.pc.screen);
    door.hidden->console.setAttr(door.pc.console.attr());
    door.pc.console.setColor(7, 0);
    layout::wholeScreen(door.pc.screen);
    door.pc.screen.clear(door.pc.console.attr());
  }
}

// F5 where no shell is enabled: the sysop's screen says so on its status
// rows, until the next full drawing of the status lines. The caller sees
// nothing, and nothing runs (the one who pressed F5 may be the caller).
void shellNotEnabled(Door& door, const std::string& why) {
  if (door.cs.DisplayOn != -1) return;
  std::string text = " " + why;
  text.resize(pc::Screen::Cols, ' ');
  int16_t attr = 0;
  TEXTATTR(15, 4, attr);
  for (int c = 1; c <= pc::Screen::Cols; ++c)
    door.pc.screen.setCell(layout::kStatusRow1, c,
                           pc::Cell{static_cast<uint8_t>(text[c - 1]), static_cast<uint8_t>(attr)});
}

void shell(Door& door) {
  const pc::ShellSetting& setting = door.pc.settings.shell;
  if (setting.program.empty()) {
    shellNotEnabled(door, setting.why);
    return;
  }
  NEWLINES(door, 1);
  SHOWTEXT(door, "Sysop has exited to DOS ...", {.fore = 12, .newline = true});
  NEWLINES(door, 1);
  // The caller must see the message before the door stops polling.
  if (door.com) door.com->flush();
  layout::wholeScreen(door.pc.screen);
  door.pc.screen.clear(door.pc.console.attr());
  const int status = door.pc.process.runShell(door.pc.terminal, setting.program,
                                              door.com ? door.com->waitFd() : -1);
  door.pc.screen.clear(door.pc.console.attr());
  // The caller hung up meanwhile (or the board ended the visit): the visit
  // ends now, as on any lost carrier.
  if (status == pc::kShellCallerGone) CARRIERLOST(door);
  noteActivity(door);
  CLEARSCREEN(door, 0);
  NEWLINES(door, 2);
  SHOWTEXT(door, "I'm back. Thanks for waiting!", {.fore = 11, .newline = true, .centre = true});
  NEWLINES(door, 1);
  SHOWTEXT(door, "Press ENTER to continue", {.fore = 11, .newline = true, .centre = true});
  door.input.screenLost = InputTimes::Lost::Shell;
}

void blankStatusRows(Door& door) {
  door.pc.console.setColor(0, 7);
  layout::clearStatusRows(door.pc.screen, door.pc.console.attr());
}

void toggleDisplay(Door& door) {
  CallerState& cs = door.cs;
  pc::Screen& screen = door.pc.screen;
  if (cs.DisplayOn == -1) {
    cs.DisplayOn = 0;
    localDisplayOff(door);
    return;
  }
  cs.DisplayOn = -1;
  layout::wholeScreen(screen);
  screen.setCursor(layout::kStatusRow1, 1);
  screen.setCursorVisible(true);
  blankStatusRows(door);
  door.pc.console.setColor(7, 0);
  layout::textArea(screen);
  screen.setCursor(1, 1);
  // The door's screen as the caller has it now, drawn again.
  if (door.hidden) {
    const pc::Screen& kept = door.hidden->screen;
    for (int r = 1; r < layout::kStatusRow1; ++r)
      for (int c = 1; c <= pc::Screen::Cols; ++c) screen.setCell(r, c, kept.cell(r, c));
    screen.setCursor(cs.CursorRow, cs.CursorCol);
    door.hidden.reset();
  }
  screen.setCursorVisible(true);
  STATUSLINE(door, 1);
}

// Serves one local key. Returns true when the call must return now.
bool sysopKey(Door& door) {
  CallerState& cs = door.cs;
  // In a chat the arrows belong to the chat: they move nothing.
  if (cs.ChatActive == 1) {
    switch (cs.LastKeyCode) {
      case code::Up:
      case code::Down:
      case code::Left:
      case code::Right: return false;
      default: break;
    }
  }
  switch (cs.LastKeyCode) {
    case code::Up:
      cs.TimeAdjust = checked16(int64_t{cs.TimeAdjust} - 5);
      STATUSLINE(door, 2);
      break;
    case code::Down:
      cs.TimeAdjust = checked16(int64_t{cs.TimeAdjust} + 5);
      STATUSLINE(door, 2);
      break;
    case code::Left:
      cs.SecurityLevel = checked32(int64_t{cs.SecurityLevel} - 1);
      STATUSLINE(door, 1);
      break;
    case code::Right:
      cs.SecurityLevel = checked32(int64_t{cs.SecurityLevel} + 1);
      STATUSLINE(door, 1);
      break;
    case code::Esc:
      if (cs.ChatActive == 1) {
        cs.InputLine = "\x1b";
        return true;
      }
      break;
    case code::Home: HELPLINES(door); break;
    case code::F3:
      cs.PrinterOn = flip(cs.PrinterOn);
      cs.StatusRedraw = 0;
      HELPLINES(door);
      break;
    case code::F4:
      cs.PageBell = flip(cs.PageBell);
      cs.StatusRedraw = 0;
      HELPLINES(door);
      break;
    case code::F5: shell(door); break;
    case code::F7:
      cs.CallerAlarm = flip(cs.CallerAlarm);
      cs.StatusRedraw = 0;
      HELPLINES(door);
      break;
    case code::F8: logVisitEnd(door, VisitEnd::SysopDropped); DOOREND(door, "Y");
    case code::F9: toggleDisplay(door); break;
    case code::F10:
      if (cs.ChatActive == 0) chat(door);
      break;
    case code::AltX: flipSysopChar(door, "X"); break;
    case code::AltN: flipSysopChar(door, "N"); break;
    default: break;
  }
  return false;
}

void echo(Door& door, const std::string& text, int16_t fore, int16_t back) {
  std::string shown = text;
  SHOWTEXT(door, shown, {.fore = fore, .back = back, .literal = true});
}

// Where the blanks of the line being typed stand, so the word wrap finds
// the last one at once however long a line without a blank grows.
class Blanks {
 public:
  void typed(const std::string& line) {
    if (!line.empty() && line.back() == ' ') at_.push_back(line.size() - 1);
  }
  void erased(const std::string& line) {  // the last character was removed
    if (!at_.empty() && at_.back() >= line.size()) at_.pop_back();
  }
  std::optional<size_t> last() const {
    if (at_.empty()) return std::nullopt;
    return at_.back();
  }

 private:
  std::vector<size_t> at_;
};

// Word wrap once the tracked column reaches 80: the word being typed moves
// to the next line. Returns true when the line was wrapped.
bool wordWrap(Door& door, const Blanks& blanks, int16_t fore, int16_t back) {
  CallerState& cs = door.cs;
  if (cs.CursorCol < 80) return false;
  const std::optional<size_t> blank = blanks.last();
  if (!blank) return false;
  std::string tail = cs.InputLine.substr(*blank + 1);
  cs.CursorCol = static_cast<int16_t>(cs.CursorCol - static_cast<int16_t>(tail.size()));
  SHOWTEXT(door, std::string(tail.size(), ' '),
           {.fore = fore, .back = back, .row = cs.CursorRow, .col = cs.CursorCol, .literal = true});
  NEWLINES(door, 1);
  SHOWTEXT(door, tail,
           {.fore = fore, .back = back, .row = cs.CursorRow, .col = cs.CursorCol, .literal = true});
  return true;
}

// The caller's character of this pass ("\0" for none). Escape sequences
// are taken whole: they give no character, and `key` when one was a key.
std::string callerChar(Door& door, bool& key) {
  const int16_t b = READCOM(door);
  if (b == 0) return std::string(1, '\0');
  const CallerKeys::Taken t =
      door.callerKeys.take(static_cast<uint8_t>(b), door.pc.clock.monotonicMs());
  key = t.kind == CallerKeys::Kind::Key;
  return std::string(1, static_cast<char>(t.kind == CallerKeys::Kind::Char ? t.ch : 0));
}

// A screen shows the status lines: the sysop's console (or an attached
// sysop's), with the local display on. Otherwise a refresh only keeps the
// minute bookkeeping, which changes with the minute.
bool statusShown(const Door& door) {
  return door.cs.DisplayOn == -1 && !door.pc.terminal.headless();
}

// The status refresh a pass makes, when the schedule says one is due.
void refreshStatus(Door& door) {
  const int32_t second = pc::secondsSinceMidnight(door.pc.clock.now());
  const int32_t minute = minuteOfDay(door.minuteClock.now(door.pc.clock));
  const int16_t mode =
      schedule::statusRefresh(second, statusShown(door), minute != door.input.refreshedMinute);
  if (mode == 0) return;
  STATUSLINE(door, mode);
  door.input.refreshedMinute = minute;
}

// Sleeps until input comes or a pass next has something to do. Input from
// either side, a hang-up and a signal wake the wait before that, so this
// behaves as a pass every second would, with a few wake-ups a minute.
void idleUntilDue(Door& door, int64_t started, int64_t limit) {
  schedule::Waiting w;
  w.clock = door.pc.clock.now();
  w.nowMs = door.pc.clock.monotonicMs();
  w.statusShown = statusShown(door);
  const pc::LocalTime m = door.minuteClock.now(door.pc.clock);
  w.msToNewMinute = 60'000 - (int64_t{m.second} * 1000 + m.millis);
  w.activityMs =
      door.input.lastKeyMs > 0 ? door.input.lastKeyMs : w.nowMs;  // as CHECKTIME takes it
  w.timeout = schedule::keyTimeout(door.cs.KeyTimeout);
  w.reopens = idleReopenApplies(door);
  w.startedMs = started;
  w.limit = limit;
  IDLE(door, w.nowMs + schedule::msToNextDue(w));
}

}  // namespace

void localDisplayOff(Door& door) {
  pc::Screen& screen = door.pc.screen;
  // The picture goes on, unseen, with what the caller is sent.
  door.hidden = std::make_unique<HiddenPicture>(screen);
  door.hidden->console.setAttr(door.pc.console.attr());
  layout::wholeScreen(screen);
  door.pc.console.setColor(7, 0);
  screen.setCursor(1, 1);
  screen.setCursorVisible(false);
  screen.clear(door.pc.console.attr());
}

void KEYCODE(Door& door, const std::string& keys) {
  trapped(door, Module::Lintel, [&] {
    std::string k = keys + std::string(2, '\0');
    auto lo = static_cast<uint8_t>(k[0]);
    auto hi = static_cast<uint8_t>(k[1]);
    // Scan codes of 128 and up land in the sign bit, like every other key
    // code they are only compared, never computed with.
    door.cs.LastKeyCode = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  });
}

void GETLINE(Door& door, const InputOpts& opts) {
  trapped(door, Module::Lintel, [&] {
    const auto& [maxlen, timelimit, fore, back, anyKey, redraw] = opts;
    CallerState& cs = door.cs;
    door.pc.screen.setCursorVisible(true);
    cs.InputLine = "";
    // A call is a new question, and the caller's silence counts from it;
    // except right after a call gave up on its time limit, when the menu
    // asks the same question again without showing anything: the silence
    // goes on counting from the last key, so the keyboard time-out can end
    // a visit that the menu's 120-second waits would otherwise keep.
    if (!door.input.askedAgain) noteActivity(door);
    door.input.askedAgain = false;
    const int64_t started = door.pc.clock.monotonicMs();
    const int64_t limit = std::llabs(int64_t{timelimit});
    Blanks blanks;

    for (;;) {
      CHECKEVENTS(door);
      refreshStatus(door);

      if (cs.LocalMode == 0 && NOCARRIER(door) != 0) CARRIERLOST(door);

      int64_t activity = door.input.lastKeyMs;
      CHECKTIME(door, activity);

      std::string caller;
      bool callerKey = false;  // a whole cursor or function key from the caller
      if (cs.LocalMode == 0) {
        if (!door.input.callerHeld.empty()) {
          caller.swap(door.input.callerHeld);
        } else {
          caller = callerChar(door, callerKey);
        }
      }
      std::string local = door.pc.terminal.readKey();
      // Both sides typed in the same pass: the sysop's character now, the
      // caller's at the next pass.
      if (firstByte(local) != 0 && firstByte(caller) != 0) {
        door.input.callerHeld = caller;
        caller = std::string(1, '\0');
      }

      if (backspace(caller) || backspace(local)) {
        if (!cs.InputLine.empty()) {
          if (cs.DisplayOn == -1) LOCALBACKSPACE(door, cs.CursorRow, cs.CursorCol);
          if (cs.LocalMode == 0) SENDCOM(door, "\b \b");
          cs.InputLine.pop_back();
          blanks.erased(cs.InputLine);
          door.pc.screen.setCursor(cs.CursorRow, cs.CursorCol);
          door.pc.screen.setCursorVisible(true);
        }
      } else if (caller == "\r" || local == "\r") {
        lineEnd(door);
        return;
      } else if (printable(caller) || printable(local)) {
        if (!highByte(caller) && !highByte(local)) {
          noteActivity(door);
          // The sysop's character wins over the caller's in the same pass;
          // a sysop key that is not a character (an arrow, F-key, Esc) goes
          // on to the sysop keys below and leaves the caller's character in.
          const std::string& taken = printable(local) ? local : caller;
          echo(door, taken, fore, back);
          cs.InputLine += taken;
          blanks.typed(cs.InputLine);
          if (wordWrap(door, blanks, fore, back)) return;
          if (maxlen > 0 && static_cast<int64_t>(cs.InputLine.size()) >= maxlen) {
            lineEnd(door);
            return;
          }
        }
      }

      // A caller's cursor or function key types nothing; at a prompt that
      // takes any key it is that key, as Enter would be.
      if (callerKey) {
        noteActivity(door);
        if (anyKey && maxlen == 1) {
          lineEnd(door);
          return;
        }
      }

      if (!local.empty()) {
        noteActivity(door);
        KEYCODE(door, local);
        if (sysopKey(door)) return;
        // A chat cleared the screens: the question again, so the caller
        // sees what is asked.
        if (door.input.screenLost == InputTimes::Lost::Chat && redraw) {
          door.input.screenLost = InputTimes::Lost::None;
          redraw();
        }
      }

      const int64_t elapsed = (door.pc.clock.monotonicMs() - started) / 1000;
      if (schedule::limitPassed(elapsed, limit)) {
        cs.InputLine = "-1";
        door.input.askedAgain = true;
        return;
      }

      // The receive buffer is already drained from the descriptor, so a
      // wait would not wake for what is still in it; nor for keys the
      // keyboard has queued.
      bool more = !local.empty() || !door.input.callerHeld.empty() ||
                  (cs.LocalMode == 0 && COMWAITING(door) != 0);
      if (!more) idleUntilDue(door, started, limit);
    }
  });
}

}  // namespace kv
