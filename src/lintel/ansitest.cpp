// ANSITEST: asks the caller's terminal for its cursor position; an answer
// with "[" in it means the terminal understands ANSI.
#include <cstdint>

#include "door/errors.h"
#include "dosutil/dosutil.h"
#include "lintel/lintel.h"
#include "serial/serial.h"

namespace kv {
namespace {

constexpr uint32_t kPauseTicks = 36;  // PAUSESECS 2: twice 18 ticks

// Drops what arrived before a "[", and tells whether one came.
bool bracketArrived(Door& door) {
  while (COMWAITING(door) != 0)
    if (READCOM(door) == '[') return true;
  return false;
}

// Reads the answer after its "[" up to its final byte ("R"; any byte from
// "@" to "~" ends a sequence), and tells whether that has come.
bool answerEnded(Door& door) {
  while (COMWAITING(door) != 0) {
    const int16_t b = READCOM(door);
    if (b >= 0x40 && b <= 0x7E) return true;
  }
  return false;
}

}  // namespace

void ANSITEST(Door& door) {
  trapped(door, Module::Lintel, [&] {
    if (door.cs.LocalMode == 1) {
      door.cs.AnsiDetected = -1;
      return;
    }
    FLUSHCOM(door);
    SENDCOM(door, " ");
    SENDCOM(door, "\x1b[6n");

    // The answer is judged as after a full two-second pause, but the wait
    // stops as soon as the whole answer is in: what came before its "[" is
    // dropped either way, and what is buffered once the pause is over still
    // counts. The rest of the answer must be in before the flush: on a slow
    // line it trickles in after the "[", and left behind it would be read
    // as the caller's typing.
    const uint32_t start = pc::biosTicks(door.pc.clock.now());
    bool found = false;
    for (;;) {
      uint32_t passed = pc::biosTicksBetween(start, pc::biosTicks(door.pc.clock.now()));
      bool over = passed >= kPauseTicks;
      if (!found) found = bracketArrived(door);
      if (found && answerEnded(door)) break;
      if (over) break;
      IDLE(door, door.pc.clock.monotonicMs() +
                     pc::msUntilTicks(door.pc.clock.now(), kPauseTicks - passed));
    }
    if (found) {
      door.cs.AnsiDetected = -1;
      FLUSHCOM(door);
    }
    CHECKEVENTS(door);
  });
}

}  // namespace kv
