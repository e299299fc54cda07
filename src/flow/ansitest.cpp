// ANSITEST: asks the caller's terminal for its cursor position; an answer
// with "[" in it means the terminal understands ANSI. Where KVARN_CHARSET
// leaves the caller's character set to the door, one more request after a
// UTF-8 letter tells a UTF-8 terminal from a CP437 or Latin-1 one.
#include <cctype>
#include <cstdint>
#include <string>

#include "flow/lintel.h"
#include "run/dosutil.h"
#include "run/errors.h"
#include "run/serial.h"

namespace kv {
namespace {

constexpr uint32_t kPauseTicks = 36;  // PAUSESECS 2: twice 18 ticks

// U+00E9 in UTF-8: one column on a UTF-8 terminal, two on a CP437 or a
// Latin-1 one. Neither byte is in 0x80-0x9F, which an 8-bit terminal takes
// for controls (U+2500's E2 94 80 left it one column, like UTF-8, and its
// box characters then sent that terminal device strings and requests).
constexpr const char* kProbe = "\xC3\xA9";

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

// The probe moves a UTF-8 terminal's cursor one column and a CP437 or
// Latin-1 one's two; no answer, or any other move, is CP437. The character
// is erased again and the cursor put back where the ANSI test left it.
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

// A telnet terminal type that names a terminal which understands ANSI.
bool ansiTerminalType(std::string type) {
  for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const ansi[] = {
      "ANSI", "VT1",  "VT2",   "VT3",     "VT4",      "VT5",    "XTERM",  "LINUX",     "SCREEN",
      "TMUX", "RXVT", "PUTTY", "KONSOLE", "SYNCTERM", "CYGWIN", "MINTTY", "ALACRITTY", "ETERM"};
  for (const char* name : ansi)
    if (type.rfind(name, 0) == 0) return true;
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
    const Report r = awaitReport(door);
    if (r.bracket) {
      door.cs.AnsiDetected = -1;
      endReport(door, r);
      if (charsetUndecided(door)) probeCharset(door, r.answer);
    } else if (ansiTerminalType(telnetReport(door).terminalType)) {
      // A telnet client that names an ANSI terminal but never answers the
      // cursor request (tintin++): its name is the answer.
      door.cs.AnsiDetected = -1;
      if (charsetUndecided(door)) decideCharset(door, false);
    }
    CHECKEVENTS(door);
  });
}

}  // namespace kv
