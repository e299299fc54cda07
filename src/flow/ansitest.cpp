// ANSITEST: asks the caller's terminal for its cursor position; an answer
// with "[" in it means the terminal understands ANSI. Where KVARN_CHARSET
// leaves the caller's character set to the door, one more request after a
// UTF-8 box character tells a UTF-8 terminal from a CP437 one.
#include <cstdint>
#include <string>

#include "flow/lintel.h"
#include "run/dosutil.h"
#include "run/errors.h"
#include "run/serial.h"

namespace kv {
namespace {

constexpr uint32_t kPauseTicks = 36;  // PAUSESECS 2: twice 18 ticks

// U+2500 in UTF-8: one column on a UTF-8 terminal, three on a CP437 one.
constexpr const char* kProbe = "\xE2\x94\x80";

// Drops what arrived before a "[", and tells whether one came.
bool bracketArrived(Door& door) {
  while (COMWAITING(door) != 0)
    if (READCOM(door) == '[') return true;
  return false;
}

// Reads the answer after its "[" up to its final byte ("R"; any byte from
// "@" to "~" ends a sequence) into `answer`, and tells whether that has come.
bool answerEnded(Door& door, std::string& answer) {
  while (COMWAITING(door) != 0) {
    const int16_t b = READCOM(door);
    answer += static_cast<char>(b);
    if (b >= 0x40 && b <= 0x7E) return true;
  }
  return false;
}

struct Report {
  bool bracket = false;  // a "[" came within the pause
  bool ended = false;    // and the answer's final byte
  std::string answer;    // what came after the "["
};

// Waits for the answer to a cursor-position request. It is judged as after
// a full two-second pause, but the wait stops as soon as the whole answer
// is in: what came before its "[" is dropped either way, and what is
// buffered once the pause is over still counts. The rest of the answer must
// be in before the flush: on a slow line it trickles in after the "[", and
// left behind it would be read as the caller's typing. The two PAUSESECS
// units run from the tick the wait starts in, on the monotonic clock, so a
// clock set meanwhile does not cut it short.
Report awaitReport(Door& door) {
  Report r;
  const int64_t deadline =
      door.pc.clock.monotonicMs() + pc::msUntilTicks(door.pc.clock.now(), kPauseTicks);
  for (;;) {
    const bool over = door.pc.clock.monotonicMs() >= deadline;
    if (!r.bracket) r.bracket = bracketArrived(door);
    if (r.bracket && answerEnded(door, r.answer)) {
      r.ended = true;
      break;
    }
    if (over) break;
    IDLE(door, deadline);
  }
  return r;
}

// Flushes what is left of an answer. One cut off by the end of the wait is
// still coming: the input loop takes the rest of it as a report, not as
// typing.
void endReport(Door& door, const Report& r) {
  FLUSHCOM(door);
  if (r.bracket && !r.ended) door.callerKeys.insideReport(door.pc.clock.monotonicMs());
}

// "row;colR" from a cursor-position report.
bool cursorAt(const std::string& answer, int& row, int& col) {
  int v[2] = {0, 0};
  size_t i = 0;
  for (int k = 0; k < 2; ++k) {
    size_t digits = 0;
    while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9' && digits < 4) {
      v[k] = v[k] * 10 + (answer[i++] - '0');
      ++digits;
    }
    if (digits == 0 || v[k] == 0 || i >= answer.size()) return false;
    if (answer[i++] != (k == 0 ? ';' : 'R')) return false;
  }
  row = v[0];
  col = v[1];
  return i == answer.size();
}

// The box character moves a UTF-8 terminal's cursor one column and a CP437
// one's three; no answer, or any other move, is CP437. The character is
// erased again and the cursor put back where the ANSI test left it.
void probeCharset(Door& door, const std::string& firstAnswer) {
  int row = 0, col = 0;
  if (!cursorAt(firstAnswer, row, col)) {
    decideCharset(door, false);
    return;
  }
  SENDCOM(door, kProbe);
  SENDCOM(door, "\x1b[6n");
  const Report r = awaitReport(door);
  int row2 = 0, col2 = 0;
  const bool utf8 = r.ended && cursorAt(r.answer, row2, col2) && row2 == row && col2 == col + 1;
  SENDCOM(door, "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H\x1b[K");
  endReport(door, r);
  decideCharset(door, utf8);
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
    const Report r = awaitReport(door);
    if (r.bracket) {
      door.cs.AnsiDetected = -1;
      endReport(door, r);
      if (charsetUndecided(door)) probeCharset(door, r.answer);
    }
    CHECKEVENTS(door);
  });
}

}  // namespace kv
