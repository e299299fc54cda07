// CLOCKSECONDS and CHECKTIME: keyboard time-out, time used up, and the idle
// re-open of the caller's port.
#include <string>

#include "display/display.h"
#include "door/errors.h"
#include "door/numbers.h"
#include "dosutil/dosutil.h"
#include "lintel/lintel.h"
#include "serial/serial.h"

namespace kv {

int32_t CLOCKSECONDS(Door& door) {
  return trapped(door, Module::Lintel,
                 [&] { return pc::secondsSinceMidnight(door.pc.clock.now()); });
}

int32_t secondsBetween(int32_t earlier, int32_t later) {
  int32_t d = later - earlier;
  return d < 0 ? d + 86400 : d;
}

void CHECKTIME(Door& door, int32_t& activity) {
  trapped(door, Module::Lintel, [&] {
    CallerState& cs = door.cs;
    if (activity < 1) activity = CLOCKSECONDS(door);
    int32_t idle = secondsBetween(activity, CLOCKSECONDS(door));
    if (cs.KeyTimeout < 60) cs.KeyTimeout = 300;

    if (idle > cs.KeyTimeout) {
      NEWLINES(door, 1);
      std::string msg = "Keyboard timeout after" + str(cs.KeyTimeout / 60) + "." +
                        digits((cs.KeyTimeout % 60) * 100 / 60) + " minutes . . .";
      SHOWTEXT(door, msg, {.fore = 12, .bell = 1, .newline = 1, .centre = 1});
      PAUSESECS(door, 2);
      DOOREND(door, "Y");
    }
    if (cs.MinutesLeft < 2) {
      NEWLINES(door, 1);
      SHOWTEXT(door, "Sorry, but your time has expired!",
               {.fore = 12, .bell = 1, .newline = 1, .centre = 1});
      DOOREND(door, "Y");
    }

    door.pc.screen.setCursor(cs.CursorRow, cs.CursorCol);
    bool window = (idle >= 50 && idle <= 55) || (idle >= 110 && idle <= 115);
    if (window && (cs.LocalMode == 0 || cs.BaudRate != "LOCAL")) {
      // Closing the port must not look like a lost caller.
      DISARMCARRIER(door);
      CLOSECOM(door);
      PAUSESECS(door, 2);
      // A line that cannot be opened again has lost its caller: that is
      // the carrier-lost road, so the drop file still goes back.
      try {
        OPENCOM(door, {.port = cs.ComPort, .irq = cs.IrqNumber});
      } catch (const pc::DosError&) {
        CARRIERLOST(door);
      }
      if (NOCARRIER(door) != 0) CARRIERLOST(door);
      ARMCARRIER(door);
      cs.LocalMode = 0;
    }
  });
}

}  // namespace kv
