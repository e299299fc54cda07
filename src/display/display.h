// Colour-code output to both screens, the sysop status lines, the error report.
#pragma once
#include <cstdint>
#include <string>

#include "door/door.h"

namespace kv {

// Shows text with colour codes at the tracked position on both screens.
// With casefold 1/-1 the caller's text is replaced by its upper/lower form.
void SHOWTEXT(Door& door, std::string& text, int16_t fore, int16_t back, int16_t blink,
              int16_t bell, int16_t row, int16_t col, int16_t newline, int16_t centre,
              int16_t casefold);
inline void SHOWTEXT(Door& door, std::string&& text, int16_t fore, int16_t back, int16_t blink,
                     int16_t bell, int16_t row, int16_t col, int16_t newline, int16_t centre,
                     int16_t casefold) {
  SHOWTEXT(door, text, fore, back, blink, bell, row, col, newline, centre, casefold);
}

void ANSICOLOR(Door& door, int16_t fore, int16_t back, std::string& foreSeq, std::string& backSeq);
void NEWLINES(Door& door, int16_t count);
void CLEARSCREEN(Door& door, int16_t& back);
inline void CLEARSCREEN(Door& door, int16_t&& back) { CLEARSCREEN(door, back); }

void STATUSLINE(Door& door, int16_t mode);
void HELPLINES(Door& door);

[[noreturn]] void ERRORREPORT(Door& door, int16_t& number, int32_t& line);

// The message ERRORREPORT shows for an error number.
const char* errorMessage(int16_t number);

// The pure colour-code interpreter: the coloured and the plain form of a text.
struct ShownText {
  std::string coloured;
  std::string plain;
};
ShownText colourCodes(const std::string& text, int16_t fore, int16_t back, int16_t blink,
                      bool literal, bool ansiMode);

}  // namespace kv
