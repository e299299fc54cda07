// The main flow of the door. It has no error trap of its own, so every step
// that can fail here (configuration items, TIME, the marker, the logs, the
// module programs) is handled where it happens and the visit goes on.
#include "kvarn/kvarn.h"

#include <cstdint>
#include <string>
#include <vector>

#include "boxit/boxit.h"
#include "display/display.h"
#include "door/errors.h"
#include "door/numbers.h"
#include "dosutil/dosutil.h"
#include "lines/lines.h"
#include "lintel/lintel.h"

namespace kv {
namespace {

constexpr const char* kMarker = "NODEIN.NOW";
constexpr const char* kTimeFile = "TIME";
constexpr const char* kActivityLog = "KVDOOR.LOG";
constexpr const char* kMenuScreen = "MAINMENU.ANS";

constexpr const char* kEntered = " Entered Door at ";
constexpr const char* kLoggedOff = " Logged Off Door at ";
constexpr const char* kExited = " Exited Door at ";

std::string because(const pc::DosError& e) {
  return std::string(" (") + errorMessage(e.number()) + ")";
}

void note(Door& door, const std::string& what) {
  noteError(door.pc.files, door.pc.clock, what, door.pc.lastResort);
}

bool activityLogOn(const Door& door) { return upper(door.cs.LogActivity) == "Y"; }

void logActivity(Door& door, const char* phrase) {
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

// One SHOWTEXT call.
struct Shown {
  std::string text;
  TextOpts opts;
};

// Shows the lines of a turning-away road, pauses, and sends the caller back.
[[noreturn]] void turnAway(Door& door, const std::vector<Shown>& lines) {
  CLEARSCREEN(door, 0);
  for (const Shown& l : lines) {
    SHOWTEXT(door, std::string(l.text), l.opts);
  }
  PAUSESECS(door, 5);
  CLEARSCREEN(door, 0);
  DOOREND(door, "Y");
}

[[noreturn]] void noAnsi(Door& door) {
  turnAway(door, {{"Kelvarn requires ANSI.SYS compatibility!", {.row = 1, .col = 1, .newline = 1}},
                  {"Returning you to " + door.cs.BoardName, {.row = 2, .col = 1, .newline = 1}}});
}

[[noreturn]] void secondCaller(Door& door) {
  turnAway(door, {{"Someone Else Is Currently Using Kelvarn.",
                   {.fore = 12, .row = 1, .col = 1, .newline = 1, .centre = 1}},
                  {"Please Try Again Later.",
                   {.blink = 1, .row = 2, .col = 1, .newline = 1, .centre = 1}},
                  {"Returning you to " + door.cs.BoardName,
                   {.fore = 13, .row = 4, .col = 1, .newline = 1, .centre = 1}}});
}

// The marker could not be made for a reason other than another caller:
// letting the caller in would leave the directory unguarded.
[[noreturn]] void markerFailed(Door& door, const pc::DosError& e) {
  note(door, std::string(kMarker) + " not created, caller sent back" + because(e));
  turnAway(door, {{"Kelvarn cannot be started right now.",
                   {.fore = 12, .row = 1, .col = 1, .newline = 1, .centre = 1}},
                  {"Returning you to " + door.cs.BoardName,
                   {.fore = 13, .row = 3, .col = 1, .newline = 1, .centre = 1}}});
}

// The minutes of earlier runs of this visit, from TIME. An unreadable TIME
// counts as none.
int16_t readPriorMinutes(Door& door) {
  try {
    pc::TextReader t = door.pc.files.openText(kTimeFile);
    return toInt16(val(t.readItem()));
  } catch (const pc::DosError& e) {
    note(door, std::string(kTimeFile) + " unreadable, earlier minutes taken as 0" + because(e));
    return 0;
  }
}

// Brings MinutesUsed and MinutesLeft up to date from the clock; the status
// line does the same, but only while the local display is on.
void updateMinutes(Door& door) {
  pc::LocalTime t = door.pc.clock.now();
  timeBookkeeping(door.cs, t.hour, t.minute);
}

void showLogo(Door& door, int16_t firstRow, int16_t col, int16_t centre) {
  const auto& logo = kelvarnLogo();
  for (int16_t i = 0; i < 5; ++i) {
    SHOWTEXT(door, std::string(logo[i]),
             {.fore = 12,
              .row = static_cast<int16_t>(firstRow + i),
              .col = col,
              .newline = 1,
              .centre = centre});
  }
}

void titleScreen(Door& door) {
  CLEARSCREEN(door, 0);
  DRAWBOX(
      door,
      {.top = 1, .left = 1, .bottom = 19, .right = 79, .style = 2, .frameFore = 1, .shadow = 1});
  SHOWTEXT(door, "Ostrell {Presents:{",
           {.fore = 11, .row = 3, .col = 30, .newline = 1, .centre = 1});
  showLogo(door, 5, 0, 1);
  SHOWTEXT(door, "(v2.4)", {.fore = 9, .row = 11, .newline = 1, .centre = 1});
  SHOWTEXT(door, "The Ultimate Tape Retrieval System",
           {.fore = 11, .row = 12, .newline = 1, .centre = 1});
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
  showLogo(door, 2, 3, 0);
  SHOWTEXT(door, "MAIN MENU", {.row = 4, .col = 64, .newline = 1});
  const std::string lines[] = {"}L}{){~ist Available Files~", "}R}{){~estore File(s)~",
                               "}D}{){~ownload File(s)~", "}G}{){~oodbye (Logoff)~",
                               "}Q}{){~uit Back To~ ^" + door.cs.BoardName + "^"};
  for (int16_t i = 0; i < 5; ++i) {
    SHOWTEXT(door, std::string(lines[i]),
             {.fore = static_cast<int16_t>(i < 4 ? 15 : 12),
              .row = static_cast<int16_t>(8 + i),
              .col = 23,
              .newline = 1,
              .centre = 1});
  }
}

void showPrompt(Door& door, int16_t bell) {
  SHOWTEXT(door, "{Command{ @>@", {.bell = bell, .row = 16, .col = 14, .centre = 1});
}

void showMenu(Door& door) {
  CLEARSCREEN(door, 0);
  if (FILEEXISTS(door, kMenuScreen) == 0) {
    std::string name = kMenuScreen;
    SHOWFILE(door, name, 0, 1);
  } else {
    drawnMenu(door);
  }
  updateMinutes(door);
  SHOWTEXT(door, "`Minutes Left:`" + str(door.cs.MinutesLeft),
           {.row = 14, .col = 1, .newline = 1, .centre = 1});
  showPrompt(door, 1);
}

// A module program that cannot be started: the caller stays at the menu,
// told so; the sysop finds the reason in LINTEL.ERR.
void serviceUnavailable(Door& door, const std::string& why) {
  note(door, why + ", caller kept at the menu");
  SHOWTEXT(door, "That service is not available right now.",
           {.fore = 12, .row = 18, .col = 1, .centre = 1});
  // The prompt again, with the echoed letter blanked, so that the next
  // answer is typed where the first one was.
  showPrompt(door, 0);
  int16_t col = door.cs.CursorCol;
  SHOWTEXT(door, " ");
  SHOWTEXT(door, "", {.row = 16, .col = col});
}

// Writes TIME and replaces the door by the module program, found in the
// current directory whatever the case of its name, never through PATH.
// Returns only when the program cannot be started.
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
  updateMinutes(door);
  // The minutes spent in the door in this run and the earlier runs of the
  // visit: what the restarted door takes off the drop file's time left.
  // (MinutesUsed would count from the board logon, charging the minutes
  // before the door again at every return.)
  int64_t minutes = int64_t{door.cs.DoorMinutes} + door.cs.PriorMinutesUsed;
  try {
    files.replaceText(kTimeFile, {printNumber(minutes)});
  } catch (const pc::DosError& e) {
    // Without TIME the restarted door would take the caller for a new one.
    serviceUnavailable(
        door, std::string(kTimeFile) + " not written, " + program + " not started" + because(e));
    return;
  }
  if (door.com) door.com->flush();
  throw HandOver{path, door.pc.argv};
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

[[noreturn]] void mainMenu(Door& door) {
  showMenu(door);
  for (;;) {
    GETLINE(door, {.maxlen = 1, .timelimit = 120});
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

}  // namespace

const std::array<std::string, 5>& kelvarnLogo() {
  // Two pixel rows make one character row: both set is a full block, the
  // upper or lower one alone a half block.
  static const char* const pixels[10] = {
      "##....##..........##.................................",
      "##...##...........##.................................",
      "##..##............##.................................",
      "##.##.............##.................................",
      "####.......#####..##.##....##..#####..##.###..##.###.",
      "#####.....##...##.##.##....##......##.###..##.###..##",
      "##..##....#######.##..##..##...######.##......##...##",
      "##...##...##......##..##..##..##...##.##......##...##",
      "##....##..##...##.##...####...##...##.##......##...##",
      "##....##...#####..##....##.....######.##......##...##",
  };
  static const std::array<std::string, 5> logo = [] {
    std::array<std::string, 5> rows;
    for (int r = 0; r < 5; ++r) {
      std::string_view top = pixels[2 * r], bottom = pixels[2 * r + 1];
      for (size_t x = 0; x < top.size(); ++x) {
        bool t = top[x] == '#', b = bottom[x] == '#';
        rows[r] += t && b ? '\xDB' : t ? '\xDF' : b ? '\xDC' : ' ';
      }
    }
    return rows;
  }();
  return logo;
}

std::string activityLine(const std::string& userName, std::string_view phrase,
                         const pc::LocalTime& t) {
  return "\"" + userName + std::string(phrase) + pc::timeText(t) + " on " + pc::dateText(t) + "\"";
}

void noteError(pc::Files& files, pc::Clock& clock, std::string_view what,
               const std::function<void(const std::string&)>& lastResort) {
  pc::LocalTime t = clock.now();
  try {
    files.appendLine("LINTEL.ERR", "Kelvarn: " + std::string(what) + " ON " + pc::dateText(t) +
                                       " AT " + pc::timeText(t));
  } catch (const pc::DosError& e) {
    // A door directory that takes no log at all must still say why.
    if (lastResort)
      lastResort("kvarn: " + std::string(what) + "; LINTEL.ERR not written: " + e.what());
  }
}

void KVARN(Door& door) {
  CallerState& cs = door.cs;
  cs.DoorName = "Kelvarn";
  cs.DoorVersion = " v2.4";
  DOORSTART(door);
  readLastConfigItems(door);

  ANSITEST(door);
  if (cs.AnsiDetected == 0) noAnsi(door);

  // Testing for the marker and creating it are one step, so two nodes that
  // start at the same moment cannot both get in.
  bool taken = false;
  try {
    taken = door.pc.files.createExclusive(kMarker, "Someone is in Kelvarn\r\n");
  } catch (const pc::DosError& e) {
    markerFailed(door, e);
  }
  if (!taken) secondCaller(door);

  if (FILEEXISTS(door, kTimeFile) == 0) {
    cs.PriorMinutesUsed = readPriorMinutes(door);
  } else {
    logActivity(door, kEntered);
    titleScreen(door);
  }
  mainMenu(door);
}

}  // namespace kv
