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
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "pc/screen.h"

namespace pc {

struct CsiSequence {
  std::vector<int> params;  // missing parameters are -1
  char intermediate = 0;    // a private marker such as '?' (or 0)
  char final = 0;           // the final byte ('H', 'm', 'J' ...)
};

class AnsiParser {
 public:
  struct Handler {
    std::function<void(uint8_t)> print;  // a byte to show (32-255, and 0-31 not handled as control)
    std::function<void(uint8_t)> control;  // CR, LF, BS, BEL, TAB, FF ...
    std::function<void(const CsiSequence&)> csi;
  };
  explicit AnsiParser(Handler h) : h_(std::move(h)) {}
  void feed(std::string_view bytes);

 private:
  Handler h_;
  enum class St { Ground, Esc, Csi, CsiIgnore } st_ = St::Ground;
  void ground(uint8_t b);
  void endParam();
  CsiSequence cur_;
  bool haveParam_ = false;
  int param_ = 0;
  int length_ = 0;  // bytes of the sequence so far
};

class Console {
 public:
  explicit Console(Screen& screen);
  Console(const Console&) = delete;  // the parser's handlers point at this object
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

 private:
  void csi(const CsiSequence& s);
  void control(uint8_t c);
  void print(uint8_t c);
  void wrapNow();
  Screen& screen_;
  AnsiParser parser_;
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
