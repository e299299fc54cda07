// What the caller's bytes are to the input loop. A caller's terminal sends
// its cursor and function keys as escape sequences (CSI: ESC "[" parameters
// and a final byte; SS3: ESC "O" and one byte), and answers a cursor
// position request with one (ESC "[" row ";" col "R") whenever it arrives.
// None of them is typing: a sequence is taken whole, however slowly its
// bytes come, and gives a key without a character, or nothing for a report.
//
// Nothing the caller sends can hold the loop: a sequence whose next byte
// does not come within kGapMs is given up, one longer than kMaxLength bytes
// is given up, and a control byte inside one ends it and is taken as typed.
#pragma once
#include <cstdint>

namespace kv {

class CallerKeys {
 public:
  static constexpr int64_t kGapMs = 2000;
  static constexpr int kMaxLength = 32;

  enum class Kind {
    Nothing,  // part of a sequence, a whole report, or a lone Esc
    Char,     // a byte to take as typed
    Key,      // a whole key sequence: a cursor or function key
  };
  struct Taken {
    Kind kind = Kind::Nothing;
    uint8_t ch = 0;  // the byte, for Char
  };

  // One byte from the line (not 0), read at monotonic time nowMs.
  Taken take(uint8_t b, int64_t nowMs);
  // The ANSI test read the head of an answer ("ESC [" and perhaps more) and
  // stopped waiting: the rest of it is still to come.
  void insideReport(int64_t nowMs);

 private:
  enum class State { Ground, Esc, Csi, Ss3 };
  Taken ground(uint8_t b, int64_t nowMs);

  State state_ = State::Ground;
  int64_t lastMs_ = 0;
  int length_ = 0;
  bool report_ = false;  // the CSI is a report (a private marker, or known by its head)
};

}  // namespace kv
