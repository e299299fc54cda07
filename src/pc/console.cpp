#include "pc/console.h"

#include <algorithm>

namespace pc {

namespace {

constexpr int MaxParams = 16;
constexpr int MaxParamValue = 9999;  // larger numbers mean nothing on 80x25
constexpr int MaxSequence = 64;      // bytes after ESC "[" before we give up on it

// The bytes the console acts on. Every other byte below 32 is shown as its
// cp437 glyph, as the BIOS does (form feed is the female sign, not a clear).
bool isControl(uint8_t b) {
  return b == 0 || b == '\a' || b == '\b' || b == '\t' || b == '\n' || b == '\r';
}

// ANSI colour order (red, green, yellow, blue ...) to PC order (blue, green, cyan, red ...).
constexpr uint8_t AnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// ---- AnsiParser: bytes to events ------------------------------------------

void AnsiParser::feed(std::string_view bytes) {
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    switch (st_) {
      case St::Ground: ground(b); break;
      case St::Esc:
        if (b == '[') {
          st_ = St::Csi;
          // Cleared, not replaced: the parameter list keeps its room, so a
          // sequence costs no allocation.
          cur_.params.clear();
          cur_.intermediate = 0;
          cur_.final = 0;
          haveParam_ = false;
          param_ = 0;
          length_ = 0;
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
            if (h_.csi) h_.csi(cur_);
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
}

void AnsiParser::ground(uint8_t b) {
  if (b == 0x1B) {
    st_ = St::Esc;
  } else if (isControl(b)) {
    if (h_.control) h_.control(b);
  } else if (h_.print) {
    h_.print(b);
  }
}

void AnsiParser::endParam() {
  cur_.params.push_back(haveParam_ ? param_ : -1);
  haveParam_ = false;
  param_ = 0;
}

// ---- Console: ANSI.SYS meaning --------------------------------------------

Console::Console(Screen& screen)
    : screen_(screen),
      parser_(AnsiParser::Handler{[this](uint8_t c) { print(c); },
                                  [this](uint8_t c) { control(c); },
                                  [this](const CsiSequence& s) { csi(s); }}) {}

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

void Console::print(uint8_t c) {
  wrapNow();
  if (screen_.cursorCol() == Screen::Cols) {
    screen_.writeCharAttr(c, attr_);
    wrapPending_ = true;
    wrapRow_ = screen_.cursorRow();
    return;
  }
  screen_.teletype(c, attr_);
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
        } else if (p == 1) {
          attr_ |= 0x08;
        } else if (p == 5) {
          attr_ |= 0x80;
        } else if (p == 7) {
          if (!reversed_) {
            attr_ = static_cast<uint8_t>((attr_ & 0x88) | ((attr_ & 0x07) << 4) |
                                         ((attr_ >> 4) & 0x07));
            reversed_ = true;
          }
        } else if (p == 8) {  // concealed: foreground as the background
          attr_ = static_cast<uint8_t>((attr_ & 0xF0) | ((attr_ >> 4) & 0x07));
        } else if (p >= 30 && p <= 37) {
          attr_ = static_cast<uint8_t>((attr_ & ~0x07) | AnsiToPc[p - 30]);
        } else if (p >= 40 && p <= 47) {
          attr_ = static_cast<uint8_t>((attr_ & ~0x70) | (AnsiToPc[p - 40] << 4));
        }
        // everything else (underline, 22, 39 ...) is not an ANSI.SYS attribute
      }
      break;
    }
    default:  // modes (h, l), reports (n) and the rest: nothing to show
      break;
  }
}

}  // namespace pc
