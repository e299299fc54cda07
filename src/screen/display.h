// Colour-code output to both screens and the sysop status lines.
#pragma once
#include <cstdint>
#include <string>

#include "run/door.h"

namespace kv {

// How SHOWTEXT shows a text. A call names only what differs:
// SHOWTEXT(door, text, {.fore = 12, .row = 18, .col = 1, .centre = true}).
struct TextOpts {
  int16_t fore = 15;     // base foreground 0-15 outside colour codes
  int16_t back = 0;      // background 0-7 for the whole text
  bool blink = false;    // the base text blinks
  bool bell = false;     // a bell goes to the caller after the text
  int16_t row = 0;       // 0 keeps CursorRow
  int16_t col = 0;       // 0 keeps CursorCol
  bool newline = false;  // a line end after the text
  bool centre = false;   // centred on the 80 columns (overrides col)
  int16_t casefold = 0;  // 1 upper, -1 lower case
  bool literal = false;  // colour codes shown as they are (the echo of what was typed)
};

// Shows text with colour codes at the tracked position on both screens.
// With casefold 1/-1 the caller's text is replaced by its upper/lower form.
void SHOWTEXT(Door& door, std::string& text, const TextOpts& opts = {});
inline void SHOWTEXT(Door& door, std::string&& text, const TextOpts& opts = {}) {
  SHOWTEXT(door, text, opts);
}

void ANSICOLOR(Door& door, int16_t fore, int16_t back, std::string& foreSeq, std::string& backSeq);
void NEWLINES(Door& door, int16_t count);
void CLEARSCREEN(Door& door, int16_t& back);
inline void CLEARSCREEN(Door& door, int16_t&& back) { CLEARSCREEN(door, back); }

void STATUSLINE(Door& door, int16_t mode);
void HELPLINES(Door& door);

// The pure colour-code interpreter: the coloured and the plain form of a text.
struct ShownText {
  std::string coloured;
  std::string plain;
};
ShownText colourCodes(const std::string& text, int16_t fore, int16_t back, int16_t blink,
                      bool literal, bool ansiMode);

}  // namespace kv
