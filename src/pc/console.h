// The console device "CONS:" with an ANSI.SYS-style driver.
//
// Three layers, kept apart: AnsiParser turns bytes into events (a printable
// byte, a control byte, a finished CSI sequence); Console gives the events
// their ANSI.SYS meaning; Screen holds the cells. Unknown sequences are
// dropped without harm; nothing the caller or a file sends can throw here.
//
// As ANSI.SYS on the BIOS teletype, with one difference: a character written
// in column 80 leaves the cursor there and the next character wraps first,
// as on the caller's terminal, so a text that ends in column 80 of the text
// area's last row does not scroll it. A line feed on the text area's last row
// scrolls only the text area (rows 24-25 stay); ESC "[2J" clears in the
// current colour and homes; NUL shows nothing; a tab writes blanks to the
// next stop (9, 17 ...); form feed and the other control bytes without a
// meaning show as their cp437 glyphs.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "pc/screen.h"

namespace pc {

// The parameters of one sequence: at most 16 (a longer sequence is dropped
// whole), in place, so a sequence costs no allocation.
class CsiParams {
 public:
  static constexpr size_t Capacity = 16;
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  int operator[](size_t i) const { return v_[i]; }
  const int* begin() const { return v_.data(); }
  const int* end() const { return v_.data() + n_; }
  void clear() { n_ = 0; }
  void push_back(int v) {
    if (n_ < Capacity) v_[n_++] = v;
  }

 private:
  std::array<int, Capacity> v_{};
  size_t n_ = 0;
};

struct CsiSequence {
  CsiParams params;       // missing parameters are -1
  char intermediate = 0;  // a private marker such as '?' (or 0)
  char final = 0;         // the final byte ('H', 'm', 'J' ...)
};

// The byte parser for any handler with print(uint8_t), control(uint8_t) and
// csi(const CsiSequence&). A handler that also has printRun(std::string_view)
// gets each run of bytes to show in one call instead of byte by byte: a
// screen of text is mostly such runs.
template <class Events>
class BasicAnsiParser {
 public:
  explicit BasicAnsiParser(Events e) : h_(std::move(e)) {}
  void feed(std::string_view bytes);

 private:
  Events h_;
  enum class St { Ground, Esc, Csi, CsiIgnore } st_ = St::Ground;
  void ground(uint8_t b);
  void sequence(uint8_t b);
  void startSequence();
  void endParam();
  CsiSequence cur_;
  bool haveParam_ = false;
  int param_ = 0;
  int length_ = 0;  // bytes of the sequence so far
};

// The parser with a handler of functions, one event per byte shown.
class AnsiParser {
 public:
  struct Handler {
    std::function<void(uint8_t)> print;  // a byte to show (32-255, and 0-31 not handled as control)
    std::function<void(uint8_t)> control;  // CR, LF, BS, BEL, TAB, FF ...
    std::function<void(const CsiSequence&)> csi;
  };
  explicit AnsiParser(Handler h) : p_(Events{std::move(h)}) {}
  void feed(std::string_view bytes) { p_.feed(bytes); }

  struct Events {
    Handler h;
    void print(uint8_t c) {
      if (h.print) h.print(c);
    }
    void control(uint8_t c) {
      if (h.control) h.control(c);
    }
    void csi(const CsiSequence& s) {
      if (h.csi) h.csi(s);
    }
  };

 private:
  BasicAnsiParser<Events> p_;
};

class Console {
 public:
  explicit Console(Screen& screen);
  Console(const Console&) = delete;  // the parser's events point at this object
  Console& operator=(const Console&) = delete;
  // Writes bytes as ANSI.SYS would show them.
  void write(std::string_view bytes);
  // Writes bytes the caller's terminal gets too: they start from the colour
  // the earlier such bytes left, as on the caller's side, whatever colour
  // the door set locally in between (an SGR that does not reset keeps it).
  void writeShared(std::string_view bytes);
  // QuickBASIC COLOR: foreground 0-31 (16-31 blink), background 0-7.
  void setColor(int fore, int back);
  uint8_t attr() const { return attr_; }
  void setAttr(uint8_t a) { attr_ = a; }
  // LOCATE row, col (1-based).
  void locate(int row, int col) {
    wrapPending_ = false;
    screen_.setCursor(row, col);
  }
  Screen& screen() { return screen_; }

  // The parser's events, straight to this console.
  struct Events {
    Console* c;
    void print(uint8_t b) { c->printRun(std::string_view(reinterpret_cast<const char*>(&b), 1)); }
    void printRun(std::string_view run) { c->printRun(run); }
    void control(uint8_t b) { c->control(b); }
    void csi(const CsiSequence& s) { c->csi(s); }
  };

 private:
  void csi(const CsiSequence& s);
  void control(uint8_t c);
  void printRun(std::string_view run);
  void wrapNow();
  Screen& screen_;
  BasicAnsiParser<Events> parser_;
  void moveTo(int row, int col) {
    wrapPending_ = false;
    screen_.setCursor(row, col);
  }
  uint8_t attr_ = 0x07;
  bool reversed_ = false;      // SGR 7 in force (so a second 7 does not swap back)
  uint8_t sharedAttr_ = 0x07;  // the caller's colour after the last shared bytes
  bool sharedReversed_ = false;
  bool wrapPending_ = false;  // column 80 was written; the next character wraps first
  int wrapRow_ = 0;
  int savedRow_ = 1, savedCol_ = 1;
};

}  // namespace pc
