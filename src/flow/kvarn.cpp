// The main flow of the door. It has no error trap of its own, so every step
// that can fail here (configuration items, TIME, the marker, the logs, the
// module programs) is handled where it happens and the visit goes on.
#include "flow/kvarn.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dropfiles/dropio.h"
#include "flow/lintel.h"
#include "pc/comport.h"
#include "run/dosutil.h"
#include "run/errors.h"
#include "run/numbers.h"
#include "run/serial.h"
#include "screen/boxit.h"
#include "screen/display.h"
#include "screen/lines.h"

namespace kv {
namespace {

constexpr const char* kMarker = pc::workfiles::kMarker;
constexpr const char* kTimeFile = pc::workfiles::kTime;
constexpr const char* kActivityLog = pc::workfiles::kActivityLog;
constexpr const char* kMenuScreen = "MAINMENU.ANS";

constexpr const char* kEntered = " Entered Door at ";
constexpr const char* kLoggedOff = " Logged Off Door at ";
constexpr const char* kExited = " Exited Door at ";

std::string because(const pc::DosError& e) {
  return std::string(" (") + errorMessage(e.number()) + ")";
}

void note(Door& door, const std::string& what) {
  noteError(door.pc.files, door.pc.clock, nodeText(door.cs) + what, door.pc.lastResort);
}

bool activityLogOn(const Door& door) { return upper(door.cs.LogActivity) == "Y"; }

// The entered line, or the visit's closing line.
void logActivity(Door& door, const char* phrase) {
  if (phrase != kEntered) door.endLogged = true;
  logActivityLine(door, phrase);
}

// One SHOWTEXT call.
struct Shown {
  std::string text;
  TextOpts opts;
};

// Shows the lines of a turning-away road, pauses, and sends the caller back;
// `why` is for the sysop.
[[noreturn]] void turnAway(Door& door, const std::vector<Shown>& lines, const std::string& why,
                           bool failure = false) {
  try {
    CLEARSCREEN(door, 0);
    for (const Shown& l : lines) {
      SHOWTEXT(door, std::string(l.text), l.opts);
    }
    PAUSESECS(door, 5);
    CLEARSCREEN(door, 0);
    DOOREND(door, "Y");
  } catch (ProgramEnd& end) {
    if (end.why.empty()) {
      end.why = why;
      end.logged = failure;
    }
    throw;
  }
}

[[noreturn]] void noAnsi(Door& door) {
  turnAway(door,
           {{"Kelvarn requires ANSI.SYS compatibility!", {.row = 1, .col = 1, .newline = true}},
            {"Returning you to " + door.cs.BoardName, {.row = 2, .col = 1, .newline = true}}},
           "the caller's terminal did not answer the ANSI test, caller sent back");
}

// The B lines, and why for the sysop.
[[noreturn]] void turnedAwayAsSecond(Door& door, const std::string& why) {
  turnAway(door,
           {{"Someone Else Is Currently Using Kelvarn.",
             {.fore = 12, .row = 1, .col = 1, .newline = true, .centre = true}},
            {"Please Try Again Later.",
             {.blink = true, .row = 2, .col = 1, .newline = true, .centre = true}},
            {"Returning you to " + door.cs.BoardName,
             {.fore = 13, .row = 4, .col = 1, .newline = true, .centre = true}}},
           why);
}

// A marker no visit made: someone closed the door on purpose.
[[noreturn]] void closedByHand(Door& door) {
  turnedAwayAsSecond(door, std::string(kMarker) +
                               " was made by hand, not by a visit (the door is closed until "
                               "kvclean removes it), caller turned away");
}

[[noreturn]] void secondCaller(Door& door) {
  turnedAwayAsSecond(
      door, std::string(kMarker) + " is held by a visit that still runs, caller turned away");
}

// The marker could not be made for a reason other than another caller:
// letting the caller in would leave the directory unguarded.
[[noreturn]] void markerFailed(Door& door, const pc::DosError& e) {
  turnAway(door,
           {{"Kelvarn cannot be started right now.",
             {.fore = 12, .row = 1, .col = 1, .newline = true, .centre = true}},
            {"Returning you to " + door.cs.BoardName,
             {.fore = 13, .row = 3, .col = 1, .newline = true, .centre = true}}},
           std::string(kMarker) + " not created, caller sent back: " + e.what() + because(e), true);
}

// A marker no running visit holds: its visit ended without the cleaner (a
// hang-up that killed the board's script, a crash). Its TIME and record
// belong to that visit too; this caller starts afresh.
// The work files of a visit that is gone, removed: ", its TIME and KVVISIT
// removed", or "" when there were none.
std::string removeDeadVisitsFiles(Door& door) {
  std::string left;
  for (const char* name : {kTimeFile, kVisitFile}) {
    if (!door.pc.files.exists(name)) continue;
    if (door.pc.files.remove(name)) {
      left += std::string(left.empty() ? ", its " : " and ") + name;
    }
  }
  return left.empty() ? "" : left + " removed";
}

void staleMarkerTakenOver(Door& door) {
  note(door, std::string(kMarker) + " was left by a visit that no longer runs, taken over" +
                 removeDeadVisitsFiles(door));
}

// No marker, and the lock names a visit that is gone: it ended while its
// module ran, after the module deleted the marker. A TIME it left would
// make this caller's visit a return with that caller's minutes.
void deadHandOver(Door& door) {
  const std::string left = removeDeadVisitsFiles(door);
  if (!left.empty())
    note(door, "the visit before ended during a hand-over (" + std::string(kMarker) +
                   " deleted, its process gone)" + left);
}

// What the door itself can have written: the minutes of a visit, 0 to a
// day's; the sysop's keys' adjustments, which no visit takes beyond a day
// either way.
constexpr int16_t kDayMinutes = 1440;

// The minutes of earlier runs of this visit, from TIME. An unreadable TIME,
// or one holding a number the door never writes (a forged one could grant
// minutes or take them), counts as none.
int16_t readPriorMinutes(Door& door) {
  try {
    pc::TextReader t = door.pc.files.openText(kTimeFile);
    const int16_t minutes = toInt16(val(t.readItem()));
    if (minutes < 0 || minutes > kDayMinutes) {
      note(door, std::string(kTimeFile) + " holds " + std::to_string(minutes) +
                     " minutes, not 0 to " + std::to_string(kDayMinutes) +
                     ": no record, earlier minutes taken as 0");
      return 0;
    }
    return minutes;
  } catch (const pc::DosError& e) {
    note(door, std::string(kTimeFile) + " unreadable, earlier minutes taken as 0" + because(e));
    return 0;
  }
}

// The lines of a work file, or nullopt when there is none.
std::optional<std::vector<std::string>> readWorkFile(Door& door, const char* name) {
  if (!door.pc.files.exists(name)) return std::nullopt;
  try {
    pc::TextReader t = door.pc.files.openText(name);
    std::vector<std::string> lines;
    while (!t.eof()) lines.push_back(t.readLine());
    return lines;
  } catch (const pc::DosError&) {
    return std::vector<std::string>{};
  }
}

// "hh:mm" as the door writes a logon time it makes up.
bool clockText(const std::string& t) {
  auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  return t.size() == 5 && digit(0) && digit(1) && t[2] == ':' && digit(3) && digit(4) &&
         (t[0] - '0') * 10 + (t[1] - '0') < 24 && t[3] < '6';
}

// The sysop's level and switches as the record left them.
void carrySysopSettings(Door& door, const SysopSettings& s) {
  CallerState& cs = door.cs;
  cs.SecurityLevel = s.level;
  cs.PrinterOn = s.printer;
  cs.PageBell = s.page;
  cs.CallerAlarm = s.alarm;
  cs.SysopChar = s.sysopChar;
  cs.StatusRedraw = 1;
  if (s.display == 0 && cs.DisplayOn == -1) localDisplayOff(door);
  cs.DisplayOn = s.display;
}

// A return: TIME holds the minutes up to the hand-over; the visit record
// says when that was and what the sysop had set, so the minutes in the
// module program are charged and the sysop's changes carry on. A record of
// another visit (or none) leaves TIME alone to count. Where the reader made
// the logon up from the clock, the record's (the first start's) stands.
void carryVisit(Door& door, const pc::LocalTime& now) {
  CallerState& cs = door.cs;
  const MadeAtStart& made = door.kept.madeAtStart;
  auto lines = readWorkFile(door, kVisitFile);
  if (!lines) return;
  std::optional<VisitRecord> r = parseVisitRecord(*lines);
  const bool sameLogon = r && (made.logonTime ? clockText(r->logon) : r->logon == cs.LogonTime) &&
                         (!made.logonMinute || r->logonMinute);
  if (!r || r->time != cs.PriorMinutesUsed || r->caller != cs.UserName || !sameLogon) {
    note(door, std::string(kVisitFile) + " is not this visit's, the minutes in " + kTimeFile +
                   " alone are counted");
    return;
  }
  const int64_t from = wallMinute(r->at), to = doorStartWallMinute(cs, now);
  // A record a day old is no hand-over of this visit: the same caller and
  // logon time on another day.
  if (to - from > 1440) {
    note(door, std::string(kVisitFile) + " is more than a day old, the minutes in " + kTimeFile +
                   " alone are counted");
    return;
  }
  // Nor is one the door could not have written: dated after now by more
  // than a clock set back explains (2099: its module's minutes would count
  // as none), or with an adjustment beyond a day's (one of -32768 ended the
  // visit with Overflow, no write-back).
  const bool future = from - to > kDayMinutes;
  if (future || r->timeAdjust < -kDayMinutes || r->timeAdjust > kDayMinutes) {
    note(door, std::string(kVisitFile) + " holds " +
                   (future ? "a time after now"
                           : "an adjustment of " + std::to_string(r->timeAdjust) + " minutes") +
                   ", not one the door writes: no record, the minutes in " + kTimeFile +
                   " alone are counted");
    return;
  }
  const int16_t module = minutesBetween(from, to);
  cs.PriorMinutesUsed =
      static_cast<int16_t>(std::min<int64_t>(int64_t{cs.PriorMinutesUsed} + module, INT16_MAX));
  cs.TimeAdjust = r->timeAdjust;
  if (made.logonTime) cs.LogonTime = r->logon;
  if (made.logonMinute) cs.LogonMinute = *r->logonMinute;
  // The reader took the minutes since the logon, the earlier runs and
  // modules among them, which PriorMinutesUsed charges again: the first
  // start's count stands, never more than that charge gives back.
  if (made.startMinutesLeft && r->startMinutesLeft) {
    cs.StartMinutesLeft = static_cast<int16_t>(std::min<int64_t>(
        *r->startMinutesLeft, int64_t{cs.StartMinutesLeft} + cs.PriorMinutesUsed));
  }
  if (r->sysop) carrySysopSettings(door, *r->sysop);
}

// Brings MinutesUsed and MinutesLeft up to date from the clock; the status
// line does the same, but only while the local display is on.
void updateMinutes(Door& door) {
  pc::LocalTime t = door.minuteClock.now(door.pc.clock);
  timeBookkeeping(door.cs, t.hour, t.minute);
}

void showLogo(Door& door, int16_t firstRow, int16_t col, bool centre) {
  const auto& logo = kelvarnLogo();
  for (int16_t i = 0; i < 5; ++i) {
    SHOWTEXT(door, std::string(logo[i]),
             {.fore = 12,
              .row = static_cast<int16_t>(firstRow + i),
              .col = col,
              .newline = true,
              .centre = centre});
  }
}

// A telnet client's window too small for the door's screens: said once, on
// the title, so the caller can make it larger before the menu.
void windowNote(Door& door) {
  const TelnetReport t = telnetReport(door);
  if (!((t.cols > 0 && t.cols < 80) || (t.rows > 0 && t.rows < 24))) return;
  SHOWTEXT(door,
           "Your window is " + digits(t.cols) + "x" + digits(t.rows) + "; the menu needs 80x24.",
           {.fore = 14, .row = 21, .col = 1, .newline = true, .centre = true});
}

void titleScreen(Door& door) {
  CLEARSCREEN(door, 0);
  DRAWBOX(
      door,
      {.top = 1, .left = 1, .bottom = 19, .right = 79, .style = 2, .frameFore = 1, .shadow = 1});
  SHOWTEXT(door, "Ostrell {Presents:{",
           {.fore = 11, .row = 3, .col = 30, .newline = true, .centre = true});
  showLogo(door, 5, 0, true);
  SHOWTEXT(door, "(v2.4)", {.fore = 9, .row = 11, .newline = true, .centre = true});
  SHOWTEXT(door, "The Ultimate Tape Retrieval System",
           {.fore = 11, .row = 12, .newline = true, .centre = true});
  windowNote(door);
  PRESSENTER(door);
}

struct Command {
  const char* letter;
  const char* module;  // nullptr: the letter leaves the door
};
constexpr Command kCommands[] = {
    {"L", "MODULE1"}, {"R", "MODULE2"}, {"D", "MODULE3"}, {"G", nullptr}, {"Q", nullptr}};

void drawnMenu(Door& door) {
  DRAWBOX(door, {.top = 1, .left = 1, .bottom = 13, .right = 79, .style = 2, .frameFore = 1});
  int16_t row = 7, col = 1, length = 79;
  DRAWLINE(door, row, col, length, {.direction = "H", .ends = 2, .style = 2, .fore = 1});
  row = 1, col = 57, length = 7;
  DRAWLINE(door, row, col, length, {.direction = "V", .ends = 2, .style = 2, .fore = 1});
  showLogo(door, 2, 3, false);
  SHOWTEXT(door, "MAIN MENU", {.row = 4, .col = 64, .newline = true});
  const std::string lines[] = {"}L}{){~ist Available Files~", "}R}{){~estore File(s)~",
                               "}D}{){~ownload File(s)~", "}G}{){~oodbye (Logoff)~",
                               "}Q}{){~uit Back To~ ^" + door.cs.BoardName + "^"};
  for (int16_t i = 0; i < 5; ++i) {
    SHOWTEXT(door, std::string(lines[i]),
             {.fore = static_cast<int16_t>(i < 4 ? 15 : 12),
              .row = static_cast<int16_t>(8 + i),
              .col = 23,
              .newline = true,
              .centre = true});
  }
}

void showPrompt(Door& door, bool bell) {
  SHOWTEXT(door, "{Command{ @>@", {.bell = bell, .row = 16, .col = 14, .centre = true});
}

void showMenu(Door& door) {
  door.input.screenLost = InputTimes::Lost::None;
  CLEARSCREEN(door, 0);
  if (FILEEXISTS(door, kMenuScreen) == 0) {
    std::string name = kMenuScreen;
    SHOWFILE(door, name, 0, 1);
  } else {
    drawnMenu(door);
  }
  updateMinutes(door);
  SHOWTEXT(door, "`Minutes Left:`" + str(door.cs.MinutesLeft),
           {.row = 14, .col = 1, .newline = true, .centre = true});
  showPrompt(door, true);
}

// A module program that cannot be started: the caller stays at the menu,
// told so; the sysop finds the reason in LINTEL.ERR.
void serviceUnavailable(Door& door, const std::string& why) {
  note(door, why + ", caller kept at the menu");
  SHOWTEXT(door, "That service is not available right now.",
           {.fore = 12, .row = 18, .col = 1, .centre = true});
  // The prompt again, with the echoed letter blanked, so that the next
  // answer is typed where the first one was.
  showPrompt(door, false);
  int16_t col = door.cs.CursorCol;
  SHOWTEXT(door, " ");
  SHOWTEXT(door, "", {.row = 16, .col = col});
}

void writeVisitRecord(Door& door, int64_t minutes, const pc::LocalTime& at) {
  const CallerState& cs = door.cs;
  VisitRecord r;
  r.time = minutes;
  r.at = at;
  r.timeAdjust = cs.TimeAdjust;
  r.caller = cs.UserName;
  r.logon = cs.LogonTime;
  r.logonMinute = cs.LogonMinute;
  r.startMinutesLeft = cs.StartMinutesLeft;
  r.sysop = SysopSettings{cs.SecurityLevel, cs.DisplayOn,   cs.PrinterOn,
                          cs.PageBell,      cs.CallerAlarm, cs.SysopChar};
  try {
    door.pc.files.replaceText(kVisitFile, visitRecordLines(r));
  } catch (const pc::DosError& e) {
    // The visit goes on; the restarted door then counts TIME alone.
    note(door, std::string(kVisitFile) +
                   " not written, the minutes in the module and the sysop's "
                   "changes are not carried" +
                   because(e));
    door.pc.files.remove(kVisitFile);
  }
}

// What the module program is told over the door's own environment, the
// variables the guide documents for modules.
pc::EnvSettings moduleEnvironment(Door& door) {
  pc::EnvSettings env;
  // A module starts the door again: tell it where the door is, unless the
  // sysop already did.
  if (!door.pc.settings.door) {
    std::string self = door.pc.process.ownPath();
    if (!self.empty()) env.emplace_back("KVARN_DOOR", self);
  }
  // The visit's lock goes with the caller into the module and back.
  if (door.marker) env.push_back(door.marker->passOn());
  // The caller's line as the start-up found it (DOOR32.SYS), for the module
  // and for the door it starts again.
  if (door.pc.settings.com1Decided) env.emplace_back("KVARN_COM1", door.pc.settings.comValue(1));
  return env;
}

// Writes TIME (and the visit record) and replaces the door by the module
// program, found in the current directory whatever the case of its name,
// never through PATH. Returns only when the program cannot be started.
void handOver(Door& door, const char* module) {
  pc::Files& files = door.pc.files;
  std::string program = std::string(module) + ".EXE";
  std::string path;
  try {
    path = files.resolve(program);
    if (!door.pc.process.canExecute(path)) {
      serviceUnavailable(door, program + (files.exists(path) ? " cannot be run" : " not found"));
      return;
    }
  } catch (const pc::DosError& e) {
    serviceUnavailable(door, program + " not found" + because(e));
    return;
  }
  // One clock reading for the minutes in TIME and for the moment the
  // module's own minutes start.
  pc::LocalTime now = door.minuteClock.now(door.pc.clock);
  timeBookkeeping(door.cs, now.hour, now.minute);
  // The minutes of the visit so far, since the door first let the caller
  // in: this run, the earlier runs and the module programs between them.
  // (MinutesUsed would count from the board logon, charging the minutes
  // before the door again at every return.)
  int64_t minutes = int64_t{door.cs.DoorMinutes} + door.cs.PriorMinutesUsed;

  HandOver h;
  h.program = path;
  // The program's own path as argv[0]; the board's arguments after it.
  h.argv = door.pc.argv;
  if (h.argv.empty()) h.argv.push_back(path);
  h.argv[0] = path;
  h.before = {{kTimeFile, readWorkFile(door, kTimeFile)},
              {kVisitFile, readWorkFile(door, kVisitFile)}};
  try {
    files.replaceText(kTimeFile, {printNumber(minutes)});
  } catch (const pc::DosError& e) {
    // Without TIME the restarted door would take the caller for a new one.
    serviceUnavailable(
        door, std::string(kTimeFile) + " not written, " + program + " not started" + because(e));
    return;
  }
  writeVisitRecord(door, minutes, now);
  h.env = moduleEnvironment(door);
  if (door.com) door.com->flush();
  throw h;
}

[[noreturn]] void goodbye(Door& door) {
  CLEARSCREEN(door, 0);
  logActivity(door, kLoggedOff);
  DOOREND(door, "G");
}

[[noreturn]] void quitToBoard(Door& door) {
  CLEARSCREEN(door, 0);
  logActivity(door, kExited);
  DOOREND(door, "Y");
}

[[noreturn]] void commandLoop(Door& door) {
  for (;;) {
    GETLINE(door, {.maxlen = 1, .timelimit = 120, .redraw = [&] { showMenu(door); }});
    // The sysop's shell cleared the screens; the Enter its last line asks
    // for brings the menu back.
    if (door.input.screenLost != InputTimes::Lost::None) showMenu(door);
    std::string answer = upper(door.cs.InputLine);
    for (const Command& c : kCommands) {
      if (answer != c.letter) continue;
      if (c.module) {
        handOver(door, c.module);
      } else if (answer == "G") {
        goodbye(door);
      } else {
        quitToBoard(door);
      }
      break;
    }
  }
}

[[noreturn]] void mainMenu(Door& door) {
  showMenu(door);
  commandLoop(door);
}

// The work files put back as they were before a hand-over wrote them.
void putBack(Door& door, const HandOver& h) {
  for (const auto& [name, lines] : h.before) {
    try {
      if (lines) {
        door.pc.files.replaceText(name, *lines);
      } else {
        door.pc.files.remove(name);
      }
    } catch (const pc::DosError& e) {
      note(door, name + " not put back after a failed hand-over" + because(e));
    }
  }
}

std::string fileName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void logVisitEnd(Door& door, VisitEnd end) {
  // A caller turned away was never in; a visit has one closing line.
  if (!door.marker || door.endLogged) return;
  const char* phrase = "";
  switch (end) {
    case VisitEnd::CarrierLost: phrase = " Lost Carrier in Door at "; break;
    case VisitEnd::HungUp: phrase = " Hung Up in Door at "; break;
    case VisitEnd::KeyboardTimeout: phrase = " Timed Out in Door at "; break;
    case VisitEnd::TimeExpired: phrase = " Ran Out of Time in Door at "; break;
    case VisitEnd::SysopDropped: phrase = " Sent Back by Sysop at "; break;
  }
  logActivity(door, phrase);
}

std::string activityLine(const std::string& userName, std::string_view phrase,
                         const pc::LocalTime& t) {
  return "\"" + userName + std::string(phrase) + pc::timeText(t) + " on " + pc::dateText(t) + "\"";
}

void logActivityLine(Door& door, std::string_view phrase) {
  if (!activityLogOn(door)) return;
  try {
    door.pc.files.appendLine(kActivityLog,
                             activityLine(door.cs.UserName, phrase, door.pc.clock.now()));
  } catch (const pc::DosError& e) {
    note(door, std::string(kActivityLog) + " not written" + because(e));
  }
}

// Items 5 and 6 (7 and 8 after a GTUSER.BBS): a reserved item, then the
// activity-log switch. Missing items leave the log off.
void readLastConfigItems(Door& door) {
  if (door.config) {
    try {
      door.config->readItem();
      door.cs.LogActivity = door.config->readItem();
    } catch (const pc::DosError& e) {
      door.cs.LogActivity.clear();
      note(door, "configuration file ends before the activity-log switch, log off" + because(e));
    }
  }
  door.config.reset();
}

void carryEarlierRuns(Door& door) {
  door.cs.PriorMinutesUsed = readPriorMinutes(door);
  carryVisit(door, door.minuteClock.now(door.pc.clock));
  updateMinutes(door);
}

void RESUMEVISIT(Door& door, const HandOver& h, int dosError) {
  if (door.marker) door.marker->keepToSelf();
  putBack(door, h);
  CallerState& cs = door.cs;
  // The line as it was before the hand-over let go of it; a line that
  // cannot be opened again has lost its caller.
  if (cs.LocalMode == 0 && door.comOpened && !door.com) {
    try {
      OPENCOM(door, cs.ComPort);
      ARMCARRIER(door);
    } catch (const pc::DosError& e) {
      note(door,
           "the caller's line could not be opened again after a failed hand-over" + because(e));
      CARRIERLOST(door);
    }
  }
  serviceUnavailable(door, fileName(h.program) + " could not be started (" +
                               errorMessage(static_cast<int16_t>(dosError)) + ")");
  commandLoop(door);
}

void KVARN(Door& door) {
  CallerState& cs = door.cs;
  cs.DoorName = kDoorName;
  cs.DoorVersion = kDoorVersion;
  // Back from a module: the visit's lock again before a word to the caller
  // (a module that closed its descriptors let it go meanwhile).
  door.marker = pc::VisitMarker::reclaim(door.pc.files.resolve(kMarker), door.pc.settings);
  DOORSTART(door);
  readLastConfigItems(door);

  try {
    ANSITEST(door);
  } catch (ProgramEnd& end) {
    // The line went before the visit was anybody's: nobody was served, and
    // a board that gave the door a closed line must hear of it.
    if (end.why.empty()) {
      const std::string line =
          "KVARN_COM" + std::to_string(cs.ComPort) + "=" + door.pc.settings.comValue(cs.ComPort);
      end.why = door.pc.hangupRequested && door.pc.hangupRequested()
                    ? "SIGHUP or SIGTERM before the visit began, nobody served"
                    : line +
                          ": the caller's line was closed (end of file or hang-up) before "
                          "the visit began, nobody served";
    }
    throw;
  }
  if (cs.AnsiDetected == 0) noAnsi(door);

  // Testing for the marker and taking it are one step under the visit's
  // lock, so two nodes that start at the same moment cannot both get in; the
  // lock and the process it names tell a visit that still runs from one that
  // ended without the cleaner.
  using Taken = pc::VisitMarker::Taken;
  std::pair<Taken, std::unique_ptr<pc::VisitMarker>> got;
  try {
    got = pc::VisitMarker::take(door.pc.files.resolve(kMarker), "Someone is in Kelvarn\r\n",
                                door.pc.settings, std::move(door.marker));
  } catch (const pc::DosError& e) {
    markerFailed(door, e);
  }
  if (got.first == Taken::Held) secondCaller(door);
  if (got.first == Taken::Closed) closedByHand(door);
  door.marker = std::move(got.second);
  // For a door turned away meanwhile: this visit's drop file is not its to write.
  if (door.marker && cs.DropFileType != 0) {
    try {
      door.marker->recordDropFile(drop::dropFile(door, cs.DropFilePath));
    } catch (const pc::DosError&) {
      // A drop file that cannot be found again: nothing to guard.
    }
  }
  if (door.pc.visitTaken) door.pc.visitTaken();
  if (got.first == Taken::TakenOver) staleMarkerTakenOver(door);
  if (got.first == Taken::AfterHandOver) deadHandOver(door);

  if (FILEEXISTS(door, kTimeFile) == 0) {
    carryEarlierRuns(door);
  } else {
    // A record without its TIME belongs to no visit.
    if (door.pc.files.exists(kVisitFile)) door.pc.files.remove(kVisitFile);
    logActivity(door, kEntered);
    titleScreen(door);
  }
  mainMenu(door);
}

}  // namespace kv
