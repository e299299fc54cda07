// DOOREND and CARRIERLOST, the carrier-lost handler.
#include <string>

#include "dropfiles/dropio.h"
#include "dropfiles/putsys.h"
#include "flow/lintel.h"
#include "pc/marker.h"
#include "pc/workfiles.h"
#include "run/dosutil.h"
#include "run/errorlog.h"
#include "run/errors.h"
#include "run/numbers.h"
#include "run/serial.h"
#include "screen/display.h"

namespace kv {
namespace {

// A start that never let its caller in (turned away, the line gone, a
// failure) leaves alone a drop file that the visit inside uses: that file
// is the board's record of the other caller (one node directory shared by
// two connections).
bool dropFileOfAnotherVisit(Door& door) {
  if (door.marker || door.cs.DropFileType == 0) return false;
  std::string drop;
  try {
    drop = drop::dropFile(door, door.cs.DropFilePath);
    if (!pc::dropFileOfRunningVisit(door.pc.files.resolve(pc::workfiles::kLock), drop))
      return false;
  } catch (const pc::DosError&) {
    return false;
  }
  noteError(door.pc.files, door.pc.clock,
            nodeText(door.cs) + drop + " not written back: the visit inside uses it",
            door.pc.lastResort);
  return true;
}

// Blanks that centre a line of the shown length on a plain terminal:
// (80 - L) / 2 with halves going to the even neighbour, L at most 78.
std::string centringBlanks(size_t shownLength) {
  int l = shownLength > 78 ? 78 : static_cast<int>(shownLength);
  int twice = 80 - l;
  int n = twice / 2;
  if (twice % 2 != 0 && n % 2 != 0) ++n;
  return std::string(static_cast<size_t>(n), ' ');
}

void farewell(Door& door) {
  CallerState& cs = door.cs;
  NEWLINES(door, 1);
  std::string thanks = "Thank you for using ^" + cs.DoorName + "^";
  if (cs.AnsiDetected == -1) {
    SHOWTEXT(door, thanks, {.fore = 14, .newline = true, .centre = true});
  } else {
    std::string shown = "Thank you for using " + cs.DoorName;
    SHOWTEXT(door, centringBlanks(shown.size()) + thanks, {.fore = 14, .newline = true});
  }
  NEWLINES(door, 1);
  std::string board = trim(cs.BoardName);
  std::string reload = "Please wait while |" + board + "| reloads.";
  if (cs.AnsiDetected == -1) {
    SHOWTEXT(door, reload, {.fore = 11, .centre = true});
  } else {
    std::string shown = "Please wait while " + board + " reloads.";
    SHOWTEXT(door, centringBlanks(shown.size()) + reload, {.fore = 11});
  }
  SHOWTEXT(door, " ", {.newline = true});
}

void logoff(Door& door) {
  CallerState& cs = door.cs;
  SETEXITCODE(door, logoffExitCode(cs.DropFileType));
  NEWLINES(door, 1);
  SHOWTEXT(door, "Minutes Used:" + str(cs.MinutesUsed), {.fore = 11, .newline = true});
  NEWLINES(door, 1);
  SHOWTEXT(door, "Thanks for calling, " + cs.FirstName + "!", {.fore = 10, .newline = true});
  if (cs.LocalMode == 0) {
    // Dropping DTR must not start the carrier-lost road.
    DISARMCARRIER(door);
    if (!modemLine(door)) {
      // No modem to command: the line is closed at once (a socket is shut down).
      SETDTR(door, 0);
      return;
    }
    PAUSESECS(door, 2);
    SETDTR(door, 0);
    PAUSESECS(door, 2);
    SETDTR(door, 1);
    PAUSESECS(door, 2);
    SENDCOM(door, "ATH1" + cs.LineEnd);
    PAUSESECS(door, 2);
  }
}

}  // namespace

void DOOREND(Door& door, std::string code) {
  trapped(door, Module::Lintel, [&] {
    CallerState& cs = door.cs;
    door.ending = true;
    door.config.reset();
    std::string c = upper(code);

    if (c == "Y") farewell(door);
    if (c == "G") cs.LogoffRequested = 1;
    // The board gets the minutes as they are now, not as the last status
    // refresh (up to half a minute ago) left them.
    if (cs.DropFileType != 0) {
      pc::LocalTime now = door.minuteClock.now(door.pc.clock);
      timeBookkeeping(cs, now.hour, now.minute);
    }
    if (!dropFileOfAnotherVisit(door)) WRITEDROPFILE(door);
    if (cs.LogoffRequested == 1) logoff(door);

    if (door.err.number != 0) {
      door.pc.files.appendLine(
          kErrorLog, runTimeErrorLine(door.err.number, door.err.line, ErrorLineForm::AtLine,
                                      door.pc.clock.now()));
    }
    if (cs.LocalMode == 0 && door.comOpened) {
      // A caller who logged off was hung up on: nothing to hand back.
      if (cs.LogoffRequested != 1) handBackLine(door);
      CLOSECOM(door);
    }
    door.config.reset();
    door.pc.terminal.show(door.pc.screen);  // the sysop's last picture says how the visit ended
    throw ProgramEnd{door.exitCode};
  });
  throw ProgramEnd{door.exitCode};
}

void CARRIERLOST(Door& door) {
  trapped(door, Module::Lintel, [&] {
    CallerState& cs = door.cs;
    if (!door.ending) {
      const bool signal = door.pc.hangupRequested && door.pc.hangupRequested();
      logVisitEnd(door, signal ? VisitEnd::HungUp : VisitEnd::CarrierLost);
    }
    if (cs.DisplayOn == -1) {
      CLEARSCREEN(door, 0);
      door.pc.console.setColor(12, 0);
      door.pc.console.locate(10, 20);
      door.pc.console.write("Carrier lost ...");
      door.pc.console.setColor(11, 0);
      door.pc.console.write(" Loading " + cs.BoardName + "\r\n");
    }
    DOOREND(door, "N");
  });
  throw ProgramEnd{door.exitCode};
}

}  // namespace kv
