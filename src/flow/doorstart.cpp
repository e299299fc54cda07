// DOORSTART: DOS version, start time, command line, configuration lines 1-4,
// the drop file, and the caller's line (or local mode).
#include <string>

#include "dropfiles/dropio.h"
#include "dropfiles/dropkinds.h"
#include "flow/lintel.h"
#include "run/callerstate.h"
#include "run/dosutil.h"
#include "run/dropkind.h"
#include "run/errorlog.h"
#include "run/errors.h"
#include "run/numbers.h"
#include "run/serial.h"
#include "screen/display.h"

namespace kv {
namespace {

void localBeep(Door& door) { door.pc.console.write("\x07"); }

void localClear(Door& door) { door.pc.screen.clear(door.pc.console.attr()); }

// "/" followed by one digit, or "/" with "%IRQ%" anywhere: the IRQ variable.
int16_t irqFromCommandLine(Door& door, const std::string& cmd) {
  auto slash = cmd.find('/');
  if (slash == std::string::npos) return 0;
  if (cmd.find("%IRQ%") != std::string::npos) return toInt16(val(door.pc.settings.irq));
  if (slash + 1 < cmd.size() && cmd[slash + 1] >= '0' && cmd[slash + 1] <= '9')
    return static_cast<int16_t>(cmd[slash + 1] - '0');
  return 0;
}

[[noreturn]] void noConfiguration(Door& door) {
  localClear(door);
  localBeep(door);
  int16_t attr = 0;
  TEXTATTR(12, 0, attr);
  BIGTEXT(door, "ERROR!", {.row = 8, .col = 20, .attr = attr});
  door.pc.console.locate(20, 20);
  door.pc.console.write("No Configuration file has been specified!\r\n");
  WAITLOCALKEY(door, 5);
  door.pc.terminal.show(door.pc.screen);
  throw ProgramEnd{0, "no configuration file on the command line (kvarn --help)"};
}

// A KVARN_COMn setting says a caller is on a line, but the drop file makes
// the caller local: the door sends that line nothing. Said on stderr and in
// LINTEL.ERR, since the caller only sees the board's "Please wait...".
void noteLocalDespiteSetting(Door& door) {
  const CallerState& cs = door.cs;
  if (cs.LocalMode != 1 || isKind(cs.DropFileType, DropKind::Door32Sys)) return;
  std::string settings;
  for (int n = 1; n <= 4; ++n) {
    const std::string name = "KVARN_COM" + std::to_string(n);
    const std::string& value = door.pc.settings.comValue(n);
    if (!value.empty()) settings += (settings.empty() ? "" : ", ") + name + "=" + value;
  }
  if (settings.empty()) return;
  const size_t slash = cs.DropFilePath.find_last_of("\\/:");
  const std::string file =
      slash == std::string::npos ? cs.DropFilePath : cs.DropFilePath.substr(slash + 1);
  const std::string what =
      settings + " is set, but " + file + " makes the caller local" +
      (cs.ComPortText.empty() ? "" : " (its port \"" + cs.ComPortText + "\")") +
      ": nothing is sent to the caller's line";
  noteError(door.pc.files, door.pc.clock, nodeText(cs) + what, door.pc.lastResort);
  if (door.pc.lastResort) door.pc.lastResort("kvarn: " + nodeText(cs) + what);
}

}  // namespace

void DOORSTART(Door& door) {
  door.carrierLost = CARRIERLOST;
  trapped(door, Module::Lintel, [&] {
    CallerState& cs = door.cs;

    int16_t major = 0, minor = 0;
    DOSVERSION(door, major, minor);
    if (major < 3) {
      localBeep(door);
      localClear(door);
      door.pc.console.write("\r\nThis program requires the use of DOS 3.x and above!!\r\n");
      localBeep(door);
      WAITLOCALKEY(door, 5);
      DOOREND(door, "N");
    }

    cs.TimeAdjust = 0;
    cs.LineEnd = "\r\n";

    // One reading of the clock for both hours and minutes, so that a start on
    // an hour boundary cannot pair the old hour with the new minutes.
    // The first reading of the door's minute clock: the minutes are counted
    // from here on it.
    pc::LocalTime now = door.minuteClock.now(door.pc.clock);
    cs.DoorStartMinute = static_cast<int16_t>(now.hour * 60 + now.minute);
    cs.LastKeySecond = CLOCKSECONDS(door);

    std::string cmd = upper(ltrim(door.pc.commandLine));
    cs.IrqNumber = irqFromCommandLine(door, cmd);

    const std::string path = drop::configurationPath(door.pc.commandLine);
    if (path.empty()) noConfiguration(door);

    door.config = door.pc.files.openText(path);
    cs.DropFilePath = door.config->readLine();
    cs.BoardName = door.config->readLine();
    door.config->readLine();
    door.config->readLine();

    const drop::PreparedDropPath dropPath =
        drop::prepareDropPath(cs.DropFilePath, door.pc.settings);
    cs.DropFilePath = dropPath.upper;
    door.kept.dropFileSpelling = dropPath.spelling;
    cs.BoardName = trim(cs.BoardName);

    READDROPFILE(door);
    normaliseAfterReading(cs);
    noteLocalDespiteSetting(door);

    // The first time-used-up test must see the real minutes left even when
    // the drop file hands the display over switched off (then nothing else
    // runs the bookkeeping before that test).
    now = door.minuteClock.now(door.pc.clock);
    timeBookkeeping(cs, now.hour, now.minute);

    if (cs.LocalMode == 1) {
      CLEARSCREEN(door, 0);
      return;
    }
    OPENCOM(door, cs.ComPort);
    ARMCARRIER(door);
    CLEARSCREEN(door, 0);
  });
}

}  // namespace kv
