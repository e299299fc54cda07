/*
 * Turns drop-file lines into numbers and small texts, and back. Numbers take one of two roads:
 * int16At and int32At fail on a value that does not fit, with the line number in the message,
 * while the copied and unused forms go through keptNumber and fall back to 0. A copied number
 * keeps its text beside its value, so copiedBack can return the board's own spelling.
 */
#include "dropfiles/fields.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "pc/error.h"
#include "run/numbers.h"

namespace kv::drop {

// The reference points into `lines` or at the static empty string, so it must not outlive the
// vector. Testing n >= 1 first keeps n - 1 from wrapping at 0.
const std::string& at(const std::vector<std::string>& lines, size_t n) {
  static const std::string none;
  return n >= 1 && n <= lines.size() ? lines[n - 1] : none;
}

std::vector<std::string> take(const std::vector<std::string>& lines, size_t count, bool trimmed) {
  std::vector<std::string> out(count);
  for (size_t i = 0; i < count && i < lines.size(); ++i)
    out[i] = trimmed ? trim(lines[i]) : lines[i];
  return out;
}

namespace {
// Says which line did not fit; the error number stays the one BASIC gives.
template <class F>
auto onLine(size_t n, F&& convert) {
  try {
    return convert();
  } catch (const pc::DosError& e) {
    throw pc::DosError(e.number(), "drop-file line " + std::to_string(n) + ": " + e.what(),
                       e.line());
  }
}
}  // namespace

int16_t int16At(const std::vector<std::string>& lines, size_t n) {
  return onLine(n, [&] { return toInt16(val(at(lines, n))); });
}
int32_t int32At(const std::vector<std::string>& lines, size_t n) {
  return onLine(n, [&] { return toInt32(val(at(lines, n))); });
}
int16_t toInt16Text(std::string_view text) { return toInt16(val(text)); }

int64_t keptNumber(std::string_view text) {
  double r = std::nearbyint(val(text));
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double limit = 9223372036854775808.0;
  // NaN has to go first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(r)) return 0;
  if (r >= limit) return std::numeric_limits<int64_t>::max();
  // Strictly less, because -2^63 itself still fits.
  if (r < -limit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

namespace {
template <class T>
T fitted(std::string_view text) {
  const int64_t v = keptNumber(text);
  return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()
             ? static_cast<T>(v)
             : T{0};
}
}  // namespace

int16_t copiedInt16(const std::vector<std::string>& lines, size_t n, CopiedNumber& kept) {
  kept.text = at(lines, n);
  // The fitted value is kept, not the wide one, since copiedBack compares it with the variable:
  // "40000" gives 0 in both, and "40000" goes back while the variable stays 0.
  kept.value = fitted<int16_t>(kept.text);
  return static_cast<int16_t>(kept.value);
}
int32_t copiedInt32(const std::vector<std::string>& lines, size_t n, CopiedNumber& kept) {
  kept.text = at(lines, n);
  kept.value = fitted<int32_t>(kept.text);
  return static_cast<int32_t>(kept.value);
}
int16_t unusedInt16(const std::vector<std::string>& lines, size_t n) {
  return fitted<int16_t>(at(lines, n));
}
int32_t unusedInt32(const std::vector<std::string>& lines, size_t n) {
  return fitted<int32_t>(at(lines, n));
}
std::string copiedBack(const CopiedNumber& kept, int64_t now) {
  return now == kept.value ? kept.text : digits(now);
}

int16_t comPortOf(std::string_view line, bool bareDigit) {
  char digit = 0;
  // "COM1:" gives 1; "COM10" has five characters but no colon at the end, so it gives 0. The match
  // is case-sensitive.
  if (bareDigit && line.size() == 1)
    digit = line[0];
  else if ((line.size() == 4 || (line.size() == 5 && line[4] == ':')) && line.substr(0, 3) == "COM")
    digit = line[3];
  return digit >= '1' && digit <= '4' ? static_cast<int16_t>(digit - '0') : int16_t{0};
}

int16_t minuteOfText(std::string_view hhmm) {
  // "09:30" gives 9 * 60 + 30 = 570.
  return toInt16(val(left(hhmm, 2)) * 60 + val(right(hhmm, 2)));
}

std::string hourMinute(const pc::LocalTime& t) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d:%02d", t.hour % 100, t.minute % 100);
  return b;
}
std::string shortDate(const pc::LocalTime& t) {
  char b[12];
  // The remainder cuts the year to two digits, 2005 to 05.
  std::snprintf(b, sizeof b, "%02d-%02d-%02d", t.month % 100, t.day % 100, t.year % 100);
  return b;
}

}  // namespace kv::drop
