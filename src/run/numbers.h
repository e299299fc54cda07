// Numbers as the door's BASIC handled them: checked narrowing (a value that
// does not fit is the Overflow error 6), the numeric value at the start of a
// text (VAL), rounding halves to even, and the standard number text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// VAL: the number at the start of the text after leading blanks (sign,
// digits, one decimal point, an exponent); 0 when there is none.
double val(std::string_view text);

// Rounds as BASIC does (halves to even) and checks the range: error 6 when
// the value does not fit.
int16_t toInt16(double v);
int32_t toInt32(double v);
// A sum or product computed wide and stored narrow: error 6 when it does not fit.
int16_t checked16(int64_t v);
int32_t checked32(int64_t v);

// STR$: a blank (non-negative) or a minus sign, then the digits.
std::string str(int64_t v);
// Digits only, with the minus sign when negative (drop-file writers).
std::string digits(int64_t v);
// PRINT # of a number: STR$ followed by one blank.
std::string printNumber(int64_t v);

// Text helpers of the BASIC string functions.
std::string trim(std::string_view s);
std::string ltrim(std::string_view s);
std::string rtrim(std::string_view s);
std::string upper(std::string_view s);  // a-z only
std::string lower(std::string_view s);  // A-Z only
std::string left(std::string_view s, size_t n);
std::string right(std::string_view s, size_t n);
std::string mid(std::string_view s, size_t start1, size_t n = std::string::npos);  // 1-based

}  // namespace kv
