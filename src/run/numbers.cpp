/*
 * Reads and prints numbers by BASIC's rules and supplies the string helpers that go with them.
 * Parsing with val does not reject text, while the narrowing functions throw pc::DosError with
 * Overflow when a value does not fit. The trims, case changes and slices return new strings and
 * leave their input alone.
 */
#include "run/numbers.h"

#include <cfenv>
#include <cmath>
#include <limits>

#include "pc/error.h"

namespace kv {

double val(std::string_view text) {
  // BASIC's VAL skips blanks and tabs wherever they stand.
  std::string s;
  // Joins digits across blanks: "1 200" reads as 1200.
  for (char c : text)
    if (c != ' ' && c != '\t') s += c;
  size_t i = 0;
  double sign = 1;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
  double v = 0;
  bool any = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i++] - '0');
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v += (s[i++] - '0') * scale;
      scale /= 10;
      any = true;
    }
  }
  // Without a digit the exponent is not looked at, so "-" and "E5" both give 0.
  if (!any) return 0;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    size_t j = i + 1;
    int esign = 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) esign = s[j++] == '-' ? -1 : 1;
    int e = 0;
    bool edig = false;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      // Stops e at five digits so that a long exponent cannot overflow int; the remaining digits
      // are still consumed.
      if (e < 10000) e = e * 10 + (s[j] - '0');
      ++j;
      edig = true;
    }
    // A bare exponent letter changes nothing: "12E" stays 12, while "1.5D2" gives 150.
    if (edig) v *= std::pow(10.0, esign * e);
  }
  return sign * v;
}

namespace {
template <class T>
T roundChecked(double v) {
  // NaN would pass both range comparisons below, so it has to be caught first.
  if (!std::isfinite(v)) throw pc::DosError(pc::err::Overflow, "Overflow");
  double r = std::nearbyint(v);  // the default rounding mode: halves to even
  // The range is tested after rounding: 32767.4 fits int16_t, but 32767.5 rounds to 32768 and
  // overflows.
  if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
      r > static_cast<double>(std::numeric_limits<T>::max()))
    throw pc::DosError(pc::err::Overflow, "Overflow");
  return static_cast<T>(r);
}
template <class T>
T narrowChecked(int64_t v) {
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
    throw pc::DosError(pc::err::Overflow, "Overflow");
  return static_cast<T>(v);
}
}  // namespace

int16_t toInt16(double v) { return roundChecked<int16_t>(v); }
int32_t toInt32(double v) { return roundChecked<int32_t>(v); }
int16_t checked16(int64_t v) { return narrowChecked<int16_t>(v); }
int32_t checked32(int64_t v) { return narrowChecked<int32_t>(v); }

// A non-negative number gets a blank where the minus sign would stand: 5 gives " 5", -5 gives
// "-5".
std::string str(int64_t v) { return (v < 0 ? "" : " ") + std::to_string(v); }
std::string digits(int64_t v) { return std::to_string(v); }
std::string printNumber(int64_t v) { return str(v) + " "; }

std::string ltrim(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return std::string(s.substr(i));
}
std::string rtrim(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}
std::string trim(std::string_view s) { return rtrim(ltrim(s)); }

std::string upper(std::string_view s) {
  std::string r(s);
  // Changes ASCII letters only; bytes above 127 stay as they are.
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}
std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}
std::string left(std::string_view s, size_t n) {
  return std::string(s.substr(0, std::min(n, s.size())));
}
std::string right(std::string_view s, size_t n) {
  // The size test keeps the subtraction from wrapping below zero.
  return n >= s.size() ? std::string(s) : std::string(s.substr(s.size() - n));
}
std::string mid(std::string_view s, size_t start1, size_t n) {
  // Positions count from 1, so 0 or a start past the end gives an empty string; mid("ABC", 2, 5)
  // gives "BC".
  if (start1 < 1 || start1 > s.size()) return "";
  return std::string(s.substr(start1 - 1, n));
}

}  // namespace kv
