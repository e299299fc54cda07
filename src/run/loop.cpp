// The door's loop: the one wait, the pauses and the check for the
// carrier-lost event between steps.
#include "run/loop.h"

#include <algorithm>

#include "pc/clock.h"
#include "run/errors.h"
#include "run/serial.h"

namespace kv {
namespace {

constexpr int32_t kTicksPerUnit = 18;  // one PAUSESECS unit

// The handler the flow gave the door, or the plain end when it gave none.
[[noreturn]] void carrierLost(Door& door) {
  if (door.carrierLost) door.carrierLost(door);
  throw ProgramEnd{door.exitCode};
}

}  // namespace

void IDLE(Door& door, int64_t deadlineMs) {
  if (door.com) door.com->flush();
  door.pc.terminal.show(door.pc.screen);
  door.pc.wait.until(deadlineMs);
}

void PAUSESECS(Door& door, int16_t n) {
  if (n <= 0) return;
  // 18 ticks a unit from the tick the pause starts in, as the BIOS count
  // would give them, timed on the monotonic clock: setting the system clock
  // meanwhile neither cuts the pause short nor stretches it.
  const int64_t deadline =
      door.pc.clock.monotonicMs() +
      pc::msUntilTicks(door.pc.clock.now(), static_cast<int64_t>(n) * kTicksPerUnit);
  // A hang-up ends the visit at once, also one that came before the pause.
  CHECKEVENTS(door);
  while (door.pc.clock.monotonicMs() < deadline) {
    IDLE(door, deadline);
    CHECKEVENTS(door);
  }
}

void WAITLOCALKEY(Door& door, int16_t seconds) {
  // No console shows what waits to be read, and no caller waits on a line:
  // a wait would only hold up the board.
  if (door.pc.terminal.headless() && !door.com) return;
  const int64_t deadline = door.pc.clock.monotonicMs() + std::max<int64_t>(0, seconds) * 1000;
  for (;;) {
    if (!door.pc.terminal.readKey().empty()) return;
    if (door.pc.clock.monotonicMs() >= deadline) return;
    IDLE(door, deadline);
  }
}

void CHECKEVENTS(Door& door) {
  trapped(door, Module::Lintel, [&] {
    if (!door.ending && carrierEventPending(door)) carrierLost(door);
  });
}

}  // namespace kv
