#include "run/callerkeys.h"

namespace kv {
namespace {

constexpr uint8_t kEsc = 27;

bool parameter(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool intermediate(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool finalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// Answers a terminal gives by itself, never keys: the cursor position
// report (R), the device attributes (c) and the status report (n).
bool reportFinal(uint8_t b) { return b == 'R' || b == 'c' || b == 'n'; }

}  // namespace

CallerKeys::Taken CallerKeys::ground(uint8_t b, int64_t nowMs) {
  state_ = State::Ground;
  if (b == kEsc) {
    state_ = State::Esc;
    lastMs_ = nowMs;
    length_ = 1;
    report_ = false;
    return {};
  }
  return {Kind::Char, b};
}

CallerKeys::Taken CallerKeys::take(uint8_t b, int64_t nowMs) {
  if (state_ == State::Ground) return ground(b, nowMs);
  // A sequence whose bytes stopped coming, or that never ends, is given up;
  // this byte is then the caller's own.
  if (nowMs - lastMs_ > kGapMs || ++length_ > kMaxLength) return ground(b, nowMs);
  lastMs_ = nowMs;
  switch (state_) {
    case State::Esc:
      if (b == '[') {
        state_ = State::Csi;
        return {};
      }
      if (b == 'O') {
        state_ = State::Ss3;
        return {};
      }
      // Esc and something else: the Esc alone is dropped, as ever.
      return ground(b, nowMs);
    case State::Ss3:
      if (finalByte(b) || intermediate(b) || parameter(b)) {
        state_ = State::Ground;
        return {Kind::Key};
      }
      return ground(b, nowMs);
    case State::Csi:
      if (parameter(b) || intermediate(b)) {
        if (b >= 0x3C && b <= 0x3F) report_ = true;  // <=>? private answers
        return {};
      }
      if (finalByte(b)) {
        state_ = State::Ground;
        if (report_ || reportFinal(b)) return {};
        return {Kind::Key};
      }
      // A control byte (Enter, backspace, another Esc) or a high byte ends
      // the sequence and counts for itself.
      return ground(b, nowMs);
    case State::Ground: break;
  }
  return ground(b, nowMs);
}

void CallerKeys::insideReport(int64_t nowMs) {
  state_ = State::Csi;
  lastMs_ = nowMs;
  length_ = 2;
  report_ = true;
}

}  // namespace kv
