// Pure helpers the text drop-file formats share: line access by number,
// numbers as the board's lines hold them, flags, clock texts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "run/kept.h"

namespace kv::drop {

// Line n (1-based); a missing line reads as empty.
const std::string& at(const std::vector<std::string>& lines, size_t n);

// The first `count` lines, missing ones empty; with `trimmed` each loses its
// leading and trailing blanks (not NULs: they are written back as read).
std::vector<std::string> take(const std::vector<std::string>& lines, size_t count, bool trimmed);

// The value at the start of line n, rounded as BASIC rounds into the
// variable's type; a value that does not fit is Overflow (6).
int16_t int16At(const std::vector<std::string>& lines, size_t n);
int32_t int32At(const std::vector<std::string>& lines, size_t n);
// The same for a text that is not a numbered line.
int16_t toInt16Text(std::string_view text);

// A number the door only keeps for the write-back: rounded the same way but
// held wide, so a value a board writes beyond the field's width never stops
// the door (values beyond 64 bits are held at the nearest limit).
int64_t keptNumber(std::string_view text);

// A caller-state number the door only copies back (or never uses): the
// value of line n when it fits the variable's type, else 0 (never Overflow);
// the line itself goes into `kept` for the write-back.
int16_t copiedInt16(const std::vector<std::string>& lines, size_t n, CopiedNumber& kept);
int32_t copiedInt32(const std::vector<std::string>& lines, size_t n, CopiedNumber& kept);
// The same where nothing is written back.
int16_t unusedInt16(const std::vector<std::string>& lines, size_t n);
int32_t unusedInt32(const std::vector<std::string>& lines, size_t n);
// What goes back for it: the line as read while the variable still holds
// the value it gave, else the variable's value.
std::string copiedBack(const CopiedNumber& kept, int64_t now);

// The port a port line names: 1 to 4 for "COM1" to "COM4", with or without
// the colon (and, with `bareDigit`, for "1" to "4" alone); 0 for anything
// else, COM0 included: a local caller.
int16_t comPortOf(std::string_view line, bool bareDigit = false);

// Minutes since midnight of an "hh:mm" text: the value of its first two
// characters times 60 plus the value of its last two.
int16_t minuteOfText(std::string_view hhmm);

// "hh:mm" and "mm-dd-yy" of a clock reading.
std::string hourMinute(const pc::LocalTime& t);
std::string shortDate(const pc::LocalTime& t);

// Yes/no lines.
inline int16_t toggleOf(std::string_view line, std::string_view yes) {
  return line == yes ? -1 : 0;
}
inline std::string yesNo(bool on) { return on ? "Y" : "N"; }

}  // namespace kv::drop
