#include "pc/console.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace pc {

namespace {

constexpr int MaxParams = static_cast<int>(CsiParams::Capacity);
constexpr int MaxParamValue = 9999;  // larger numbers mean nothing on 80x25
constexpr int MaxSequence = 64;      // bytes after ESC "[" before we give up on it

// The bytes the console acts on. Every other byte below 32 is shown as its
// cp437 glyph, as the BIOS does (form feed is the female sign, not a clear).
constexpr bool isControl(uint8_t b) {
  return b == 0 || b == '\a' || b == '\b' || b == '\t' || b == '\n' || b == '\r';
}

// ANSI colour order (red, green, yellow, blue ...) to PC order (blue, green, cyan, red ...).
constexpr uint8_t AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// ---- AnsiParser: bytes to events ------------------------------------------

namespace {

// The bytes that end a run of bytes to show: ESC and the controls.
constexpr std::array<bool, 256> kEndsRun = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[static_cast<size_t>(b)] = b == 0x1B || isControl(static_cast<uint8_t>(b));
  return t;
}();

// The first byte from p on that ends a run. Every such byte is below 32, so
// eight bytes at a time are tested for one below 32 (the lowest one found
// is exact: a borrow only runs towards the higher bytes).
const char* runEnd(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    const uint64_t below32 = (x - 0x20 * kOnes) & ~x & (0x80 * kOnes);
    if (below32 == 0) {
      p += 8;
      continue;
    }
    const char* q = p + (std::countr_zero(below32) >> 3);
    if (kEndsRun[static_cast<uint8_t>(*q)]) return q;
    p = q + 1;  // a glyph below 32 (form feed and the like) is shown
  }
  while (p < end && !kEndsRun[static_cast<uint8_t>(*p)]) ++p;
  return p;
}

template <class E>
concept TakesRuns = requires(E e, std::string_view run) {
  e.printRun(run);
};

}  // namespace

template <class Events>
void BasicAnsiParser<Events>::feed(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    if (st_ == St::Csi) {
      // The parameters, the most of a sequence, in one tight loop; the
      // other bytes (and the limits) go the long way.
      int param = param_, length = length_;
      bool have = haveParam_;
      while (p < end && length < MaxSequence) {
        const auto b = static_cast<uint8_t>(*p);
        if (static_cast<unsigned>(b - '0') <= 9u) {
          have = true;
          param = std::min(param * 10 + (b - '0'), MaxParamValue);
        } else if (b == ';' && static_cast<int>(cur_.params.size()) + 1 < MaxParams) {
          cur_.params.push_back(have ? param : -1);
          have = false;
          param = 0;
        } else {
          break;
        }
        ++length;
        ++p;
      }
      param_ = param;
      length_ = length;
      haveParam_ = have;
      if (p == end) break;
      const auto b = static_cast<uint8_t>(*p++);
      if (b >= 0x40 && b < 0x7F) {  // the final byte, as in sequence()
        if (haveParam_ || !cur_.params.empty()) endParam();
        cur_.final = static_cast<char>(b);
        st_ = St::Ground;
        h_.csi(cur_);
      } else {
        sequence(b);
      }
      continue;
    }
    if (st_ != St::Ground) {
      sequence(static_cast<uint8_t>(*p++));
      continue;
    }
    const char* q = runEnd(p, end);
    if (q == p) {
      ground(static_cast<uint8_t>(*p++));
      // ESC "[" at once into the sequence, the usual case.
      if (st_ == St::Esc && p < end && *p == '[') {
        ++p;
        startSequence();
      }
      continue;
    }
    if constexpr (TakesRuns<Events>) {
      h_.printRun(std::string_view(p, static_cast<size_t>(q - p)));
    } else {
      for (const char* b = p; b < q; ++b) h_.print(static_cast<uint8_t>(*b));
    }
    p = q;
  }
}

template <class Events>
void BasicAnsiParser<Events>::sequence(uint8_t b) {
  switch (st_) {
    case St::Ground: ground(b); break;
    case St::Esc:
      if (b == '[') {
        startSequence();
      } else {
        st_ = St::Ground;  // ESC and the byte after it are dropped
      }
      break;
    case St::Csi:
    case St::CsiIgnore:
      if (b < 0x20) {  // a control ends the sequence unfinished and still acts
        st_ = St::Ground;
        ground(b);
        break;
      }
      if (b >= 0x7F) {  // not part of any sequence: drop both
        st_ = St::Ground;
        break;
      }
      if (b >= 0x40) {  // final byte
        if (st_ == St::Csi) {
          if (haveParam_ || !cur_.params.empty()) endParam();
          cur_.final = static_cast<char>(b);
          st_ = St::Ground;
          h_.csi(cur_);
        }
        st_ = St::Ground;
        break;
      }
      if (st_ == St::CsiIgnore) break;
      if (++length_ > MaxSequence) {
        st_ = St::CsiIgnore;
      } else if (b >= '0' && b <= '9') {
        haveParam_ = true;
        param_ = std::min(param_ * 10 + (b - '0'), MaxParamValue);
      } else if (b == ';') {
        endParam();
        if (static_cast<int>(cur_.params.size()) >= MaxParams) st_ = St::CsiIgnore;
      } else if (b >= 0x3C && b <= 0x3F && length_ == 1) {
        cur_.intermediate = static_cast<char>(b);  // private marker, e.g. ESC "[?7h"
      } else {
        st_ = St::CsiIgnore;  // misplaced marker, ':' or an intermediate byte
      }
      break;
  }
}

template <class Events>
void BasicAnsiParser<Events>::ground(uint8_t b) {
  if (b == 0x1B) {
    st_ = St::Esc;
  } else if (isControl(b)) {
    h_.control(b);
  } else {
    h_.print(b);
  }
}

template <class Events>
void BasicAnsiParser<Events>::startSequence() {
  st_ = St::Csi;
  cur_.params.clear();
  cur_.intermediate = 0;
  cur_.final = 0;
  haveParam_ = false;
  param_ = 0;
  length_ = 0;
}

template <class Events>
void BasicAnsiParser<Events>::endParam() {
  cur_.params.push_back(haveParam_ ? param_ : -1);
  haveParam_ = false;
  param_ = 0;
}

template class BasicAnsiParser<AnsiParser::Events>;
template class BasicAnsiParser<Console::Events>;

// ---- Console: ANSI.SYS meaning --------------------------------------------

Console::Console(Screen& screen) : screen_(screen), parser_(Events{this}) {}

void Console::write(std::string_view bytes) { parser_.feed(bytes); }

void Console::writeShared(std::string_view bytes) {
  attr_ = sharedAttr_;
  reversed_ = sharedReversed_;
  parser_.feed(bytes);
  sharedAttr_ = attr_;
  sharedReversed_ = reversed_;
}

void Console::setColor(int fore, int back) {
  attr_ = static_cast<uint8_t>(((fore & 16) << 3) | ((back & 7) << 4) | (fore & 15));
  reversed_ = false;
}

// The wrap left over from column 80, if the cursor is still where it was.
void Console::wrapNow() {
  if (!wrapPending_) return;
  wrapPending_ = false;
  if (screen_.cursorRow() != wrapRow_ || screen_.cursorCol() != Screen::Cols) return;
  screen_.teletype('\r', attr_);
  screen_.teletype('\n', attr_);
}

// A run of bytes to show, written a row's piece at a time. As byte by
// byte: a byte in column 80 stays there with the wrap pending, and the next
// byte wraps first.
void Console::printRun(std::string_view run) {
  while (!run.empty()) {
    wrapNow();
    const int row = screen_.cursorRow(), col = screen_.cursorCol();
    const size_t room = static_cast<size_t>(Screen::Cols - col + 1);
    const size_t n = std::min(room, run.size());
    screen_.writeRun(row, col, run.substr(0, n), attr_);
    if (n == room) {
      screen_.setCursor(row, Screen::Cols);
      wrapPending_ = true;
      wrapRow_ = row;
    } else {
      screen_.setCursor(row, col + static_cast<int>(n));
    }
    run.remove_prefix(n);
  }
}

void Console::control(uint8_t c) {
  if (c == '\t') wrapNow();
  if (c != 0 && c != '\a') wrapPending_ = false;  // CR, LF and BS move on from column 80
  switch (c) {
    case 0: break;  // the door sends a NUL after each line of a file; it shows nothing
    case '\t':
      // DOS expands a tab into blanks up to the next stop (columns 9, 17 ...).
      do {
        screen_.teletype(' ', attr_);
      } while ((screen_.cursorCol() - 1) % 8 != 0);
      break;
    default:  // CR, LF, BS, BEL: as the BIOS teletype does them
      screen_.teletype(c, attr_);
      break;
  }
}

void Console::csi(const CsiSequence& s) {
  if (s.intermediate != 0) return;  // private modes (ESC "[?7h" ...) mean nothing here
  auto param = [&s](size_t i, int dflt) {
    const int v = i < s.params.size() ? s.params[i] : -1;
    return v <= 0 ? dflt : v;
  };
  const int row = screen_.cursorRow(), col = screen_.cursorCol();
  switch (s.final) {
    case 'H':  // CUP
    case 'f':  // HVP
      moveTo(param(0, 1), param(1, 1));
      break;
    case 'A':  // CUU
      moveTo(row - param(0, 1), col);
      break;
    case 'B':  // CUD
      moveTo(row + param(0, 1), col);
      break;
    case 'C':  // CUF
      moveTo(row, col + param(0, 1));
      break;
    case 'D':  // CUB
      moveTo(row, col - param(0, 1));
      break;
    case 's':  // save cursor position
      savedRow_ = row;
      savedCol_ = col;
      break;
    case 'u':  // restore cursor position
      moveTo(savedRow_, savedCol_);
      break;
    case 'J':  // ED: ANSI.SYS knows only 2J, which also homes the cursor
      if (!s.params.empty() && s.params[0] == 2) {
        wrapPending_ = false;
        screen_.clear(attr_);
      }
      break;
    case 'K':  // EL: cursor to end of line
      if (s.params.empty() || s.params[0] <= 0) {
        for (int c = col; c <= Screen::Cols; ++c) screen_.setCell(row, c, Cell{' ', attr_});
      }
      break;
    case 'm': {  // SGR
      if (s.params.empty()) {
        attr_ = 0x07;
        reversed_ = false;
      }
      for (int p : s.params) {
        if (p <= 0) {
          attr_ = 0x07;
          reversed_ = false;
          continue;
        }
        switch (p) {
          case 1: attr_ |= 0x08; break;
          case 5: attr_ |= 0x80; break;
          case 7:
            if (!reversed_) {
              attr_ = static_cast<uint8_t>((attr_ & 0x88) | ((attr_ & 0x07) << 4) |
                                           ((attr_ >> 4) & 0x07));
              reversed_ = true;
            }
            break;
          case 8:  // concealed: foreground as the background
            attr_ = static_cast<uint8_t>((attr_ & 0xF0) | ((attr_ >> 4) & 0x07));
            break;
          case 30:
          case 31:
          case 32:
          case 33:
          case 34:
          case 35:
          case 36:
          case 37: attr_ = static_cast<uint8_t>((attr_ & ~0x07) | AnsiToPc[p - 30]); break;
          case 40:
          case 41:
          case 42:
          case 43:
          case 44:
          case 45:
          case 46:
          case 47: attr_ = static_cast<uint8_t>((attr_ & ~0x70) | (AnsiToPc[p - 40] << 4)); break;
          default: break;  // underline, 22, 39 ...: not ANSI.SYS attributes
        }
      }
      break;
    }
    default:  // modes (h, l), reports (n) and the rest: nothing to show
      break;
  }
}

}  // namespace pc
