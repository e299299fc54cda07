// CLOCKSECONDS and CHECKTIME: keyboard time-out, time used up, and the idle
// re-open of the caller's port. When they are due is in run/schedule.
#include <string>

#include "flow/lintel.h"
#include "run/dosutil.h"
#include "run/errors.h"
#include "run/numbers.h"
#include "run/schedule.h"
#include "run/serial.h"
#include "screen/display.h"

namespace kv {

int32_t CLOCKSECONDS(Door& door) {
  return trapped(door, Module::Lintel,
                 [&] { return pc::secondsSinceMidnight(door.pc.clock.now()); });
}

void noteActivity(Door& door) {
  door.cs.LastKeySecond = pc::secondsSinceMidnight(door.pc.clock.now());
  door.input.lastKeyMs = door.pc.clock.monotonicMs();
}

bool idleReopenApplies(const Door& door) {
  const CallerState& cs = door.cs;
  if (cs.LocalMode != 0 && cs.BaudRate == "LOCAL") return false;
  // A pseudo-terminal, a socket or stdio is the same line after a close and
  // an open: there the re-open would only hold the caller up two seconds.
  return !door.com || door.com->kind() == pc::LineKind::Modem;
}

void CHECKTIME(Door& door, int64_t& activityMs) {
  trapped(door, Module::Lintel, [&] {
    CallerState& cs = door.cs;
    const int64_t now = door.pc.clock.monotonicMs();
    if (activityMs < 1) activityMs = now;
    const int64_t idle = now > activityMs ? (now - activityMs) / 1000 : 0;
    cs.KeyTimeout = static_cast<int16_t>(schedule::keyTimeout(cs.KeyTimeout));

    if (schedule::keyTimedOut(idle, cs.KeyTimeout)) {
      logVisitEnd(door, VisitEnd::KeyboardTimeout);
      NEWLINES(door, 1);
      std::string msg = "Keyboard timeout after" + str(cs.KeyTimeout / 60) + "." +
                        digits((cs.KeyTimeout % 60) * 100 / 60) + " minutes . . .";
      SHOWTEXT(door, msg, {.fore = 12, .bell = true, .newline = true, .centre = true});
      PAUSESECS(door, 2);
      DOOREND(door, "Y");
    }
    if (cs.MinutesLeft < 2) {
      logVisitEnd(door, VisitEnd::TimeExpired);
      NEWLINES(door, 1);
      SHOWTEXT(door, "Sorry, but your time has expired!",
               {.fore = 12, .bell = true, .newline = true, .centre = true});
      DOOREND(door, "Y");
    }

    door.pc.screen.setCursor(cs.CursorRow, cs.CursorCol);
    if (schedule::inReopenWindow(idle) && idleReopenApplies(door)) {
      // Closing the port must not look like a lost caller.
      DISARMCARRIER(door);
      CLOSECOM(door);
      PAUSESECS(door, 2);
      // A line that cannot be opened again has lost its caller: that is
      // the carrier-lost road, so the drop file still goes back.
      try {
        OPENCOM(door, cs.ComPort);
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
