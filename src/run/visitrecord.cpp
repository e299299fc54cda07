#include "run/visitrecord.h"

#include <cstdio>

namespace kv {

std::vector<std::string> visitRecordLines(const VisitRecord& r) {
  return {"Kelvarn visit record, written with TIME at each hand-over",
          "TIME " + std::to_string(r.time),
          "AT " + pc::dateText(r.at) + " " + pc::timeText(r.at),
          "ADJUST " + std::to_string(r.timeAdjust),
          "CALLER " + r.caller,
          "LOGON " + r.logon};
}

namespace {

// The value after "KEY " on line n, or nullopt.
std::optional<std::string> field(const std::vector<std::string>& lines, size_t n,
                                 std::string_view key) {
  if (n >= lines.size()) return std::nullopt;
  const std::string& l = lines[n];
  if (l.size() < key.size() + 1 || l.compare(0, key.size(), key) != 0 || l[key.size()] != ' ')
    return std::nullopt;
  return l.substr(key.size() + 1);
}

std::optional<int64_t> wholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -v : v;
}

// "mm-dd-yyyy hh:mm:ss".
std::optional<pc::LocalTime> dateAndTime(const std::string& text) {
  pc::LocalTime t;
  char tail = 0;
  if (text.size() != 19 || std::sscanf(text.c_str(), "%2d-%2d-%4d %2d:%2d:%2d%c", &t.month, &t.day,
                                       &t.year, &t.hour, &t.minute, &t.second, &tail) != 6)
    return std::nullopt;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59)
    return std::nullopt;
  return t;
}

}  // namespace

std::optional<VisitRecord> parseVisitRecord(const std::vector<std::string>& lines) {
  if (lines.empty() || lines[0].rfind("Kelvarn visit record", 0) != 0) return std::nullopt;
  auto time = field(lines, 1, "TIME");
  auto at = field(lines, 2, "AT");
  auto adjust = field(lines, 3, "ADJUST");
  auto caller = field(lines, 4, "CALLER");
  auto logon = field(lines, 5, "LOGON");
  if (!time || !at || !adjust || !caller || !logon) return std::nullopt;
  auto t = wholeNumber(*time), a = wholeNumber(*adjust);
  auto when = dateAndTime(*at);
  if (!t || !a || !when || *a < INT16_MIN || *a > INT16_MAX) return std::nullopt;
  return VisitRecord{*t, *when, static_cast<int16_t>(*a), *caller, *logon};
}

}  // namespace kv
