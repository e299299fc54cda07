// Text to both screens: SHOWTEXT, NEWLINES, CLEARSCREEN.
//
// Every line the door shows passes through SHOWTEXT, so it keeps its working
// strings from call to call instead of building new ones each time.
#include <algorithm>
#include <charconv>

#include "run/errors.h"
#include "run/serial.h"
#include "screen/colour.h"
#include "screen/display.h"
#include "screen/layout.h"

namespace kv {
namespace {

constexpr int16_t kLastCol = 80;

// Cleared and refilled by each SHOWTEXT, so the strings keep their capacity.
struct Scratch {
  std::string coloured, plain, mask, out;
};

// Every call on a thread gets the same four strings, so code that runs while SHOWTEXT still needs
// them must not call SHOWTEXT again on that thread.
Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Twelve bytes hold the longest 32-bit int, 11 characters with its sign; to_chars writes no
// terminator, so the end comes from r.ptr.
void appendNumber(std::string& out, int v) {
  char buf[12];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Changes ASCII letters only. SHOWTEXT folds before it reads the colour codes, so those are folded
// too.
void foldCase(std::string& text, int16_t casefold) {
  if (casefold == 1) {
    for (char& c : text)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  } else if (casefold == -1) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// A count below 1 leaves even the column alone. At the last text row the caller gets a second line
// end while the local console gets one: from row 22 with count 3, the caller is sent five and the
// console three, and the row ends at 23.
void newLines(Door& door, int16_t count) {
  CallerState& cs = door.cs;
  if (count < 1) return;
  for (int16_t i = 0; i < count; ++i) {
    if (cs.LocalMode == 0) SENDCOM(door, cs.LineEnd);
    if (cs.DisplayOn == -1) door.pc.console.write("\r\n");
    if (++cs.CursorRow > layout::kLastTextRow) {
      if (cs.LocalMode == 0) SENDCOM(door, cs.LineEnd);
      cs.CursorRow = layout::kLastTextRow;
    }
  }
  cs.CursorCol = 1;
}

}  // namespace

void SHOWTEXT(Door& door, std::string& text, const TextOpts& opts) {
  trapped(door, Module::Display, [&] {
    const auto [fore, back, blink, bell, row, col, newline, centre, casefold, literal] = opts;
    CallerState& cs = door.cs;
    if (row != 0) cs.CursorRow = row;
    if (col != 0) cs.CursorCol = col;
    foldCase(text, casefold);

    Scratch& s = scratch();
    display::buildForms(text, fore, back, blink, literal, cs.AnsiMode != 0, s.coloured, s.plain,
                        s.mask);

    // Clamped before use, because the position goes into the escape sequence and to locate.
    cs.CursorRow = std::clamp<int16_t>(cs.CursorRow, 1, layout::kLastTextRow);
    cs.CursorCol = std::clamp<int16_t>(cs.CursorCol, 1, kLastCol);
    // Centring measures the plain form, since colour sequences take no columns: 20 characters
    // start at column 30. A text over 80 keeps its column, and the size test also keeps the
    // unsigned subtraction from wrapping.
    if (centre && s.plain.size() <= static_cast<size_t>(kLastCol))
      cs.CursorCol = static_cast<int16_t>(std::max<size_t>(1, (kLastCol - s.plain.size()) / 2));

    std::string& out = s.out;
    out.clear();
    // AnsiDetected decides whether positioning is sent, AnsiMode whether colours are. Without
    // detection the text lands wherever the caller's cursor stands.
    if (cs.AnsiDetected == -1) {
      out += "\x1b[";
      appendNumber(out, cs.CursorRow);
      out += ';';
      appendNumber(out, cs.CursorCol);
      out += 'f';
      out += cs.AnsiMode == -1 ? s.coloured : s.plain;
      out += "\x1b[0m";
    } else {
      out += s.plain;
    }

    if (cs.DisplayOn == -1) {
      door.pc.console.locate(cs.CursorRow, cs.CursorCol);
      // An ANSI caller's terminal keeps its colour from the last text sent;
      // the local screen starts from the same one, not the local 15 on 0.
      if (cs.AnsiDetected == -1)
        door.pc.console.writeShared(out);
      else
        door.pc.console.write(out);
    }
    if (cs.LocalMode == 0) {
      // Added after the local write, so the local console does not get the bell.
      if (bell) out += '\x07';
      SENDCOM(door, out);
    }

    // The column stops at 80 and the row is not advanced: 10 characters from column 75 leave it at
    // 80. Adding in size_t keeps a long text from overflowing int16_t.
    cs.CursorCol = static_cast<int16_t>(
        std::min<size_t>(kLastCol, static_cast<size_t>(cs.CursorCol) + s.plain.size()));
    if (newline) newLines(door, 1);
    door.pc.console.setColor(15, 0);
  });
}

void NEWLINES(Door& door, int16_t count) {
  trapped(door, Module::Display, [&] { newLines(door, count); });
}

void CLEARSCREEN(Door& door, int16_t& back) {
  trapped(door, Module::Display, [&] {
    CallerState& cs = door.cs;
    cs.CursorRow = 1;
    cs.CursorCol = 1;
    // Folds the value onto 0-7 in the caller's variable: 12, 20 and 28 all become 4, and 40
    // becomes 0.
    if (back >= 8 && back <= 15)
      back = static_cast<int16_t>(back - 8);
    else if (back >= 16 && back <= 23)
      back = static_cast<int16_t>(back - 16);
    else if (back >= 24 && back <= 31)
      back = static_cast<int16_t>(back - 24);
    else if (back > 31)
      back = 0;

    std::string clear;
    // The colours precede the erase, so a terminal that clears to its current background takes
    // this one.
    display::appendPairs(clear, 15, back, false, cs.AnsiMode != 0);
    clear += "\x1b[2J";

    if (cs.LocalMode == 0) SENDCOM(door, cs.AnsiDetected == -1 ? std::string_view(clear) : "\x0c");

    if (cs.DisplayOn == -1) {
      pc::Console& con = door.pc.console;
      pc::Screen& screen = door.pc.screen;
      con.locate(1, 1);
      clear += "\r\n";
      if (cs.AnsiDetected == -1)
        con.writeShared(clear);
      else
        con.write(clear);
      // Rows 24-25 are the status lines' own: blank them in black on grey.
      layout::wholeScreen(screen);
      // Must come before clearStatusRows, which is given the colour through con.attr().
      con.setColor(0, 7);
      layout::clearStatusRows(screen, con.attr());
      con.setColor(7, 0);
      layout::textArea(screen);
      con.locate(1, 1);
      STATUSLINE(door, 1);
    }
  });
}

}  // namespace kv
