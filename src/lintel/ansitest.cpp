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
    // Two PAUSESECS units from the tick the test starts in, on the
    // monotonic clock, so a clock set meanwhile does not cut it short.
    const int64_t deadline =
        door.pc.clock.monotonicMs() + pc::msUntilTicks(door.pc.clock.now(), kPauseTicks);
    bool found = false, ended = false;
    for (;;) {
      const bool over = door.pc.clock.monotonicMs() >= deadline;
      if (!found) found = bracketArrived(door);
      if (found && answerEnded(door)) {
        ended = true;
        break;
      }
      if (over) break;
      IDLE(door, deadline);
    }
    if (found) {
      door.cs.AnsiDetected = -1;
      FLUSHCOM(door);
      // An answer cut off by the end of the test is still coming: the input
      // loop takes the rest of it as a report, not as typing.
      if (!ended) door.callerKeys.insideReport(door.pc.clock.monotonicMs());
    }
    CHECKEVENTS(door);
  });
}

}  // namespace kv
