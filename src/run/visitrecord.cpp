/*
 * Turns a visit record into lines of text and reads such lines back. Writing puts one key and its
 * value on a line; reading gathers the lines into a map by key, then converts the values under
 * range checks. A known key with a malformed value refuses the whole record, so the caller gets a
 * complete visit or nothing. The two directions spell the keys out separately, so a key renamed in
 * one has to be renamed in the other.
 */
#include "run/visitrecord.h"

#include <cstdio>
#include <map>

namespace kv {
namespace {

// Written unchecked: toggleIn takes back only -1 and 0, and any other number would make the whole
// record unreadable.
std::string toggleText(int16_t t) { return std::to_string(t); }

}  // namespace

std::vector<std::string> visitRecordLines(const VisitRecord& r) {
  // The reader compares only the first three words of this line; the rest of it may change.
  std::vector<std::string> out{"Kelvarn visit record, written with TIME at each hand-over",
                               "TIME " + std::to_string(r.time),
                               "AT " + pc::dateText(r.at) + " " + pc::timeText(r.at),
                               "ADJUST " + std::to_string(r.timeAdjust),
                               "CALLER " + r.caller,
                               "LOGON " + r.logon};
  // An unset optional gets no line at all, which the reader turns back into an unset optional.
  if (r.logonMinute) out.push_back("LOGONMINUTE " + std::to_string(*r.logonMinute));
  if (r.startMinutesLeft) out.push_back("START " + std::to_string(*r.startMinutesLeft));
  if (r.sysop) {
    const SysopSettings& s = *r.sysop;
    out.push_back("LEVEL " + std::to_string(s.level));
    out.push_back("DISPLAY " + toggleText(s.display));
    out.push_back("PRINTER " + toggleText(s.printer));
    out.push_back("PAGE " + toggleText(s.page));
    out.push_back("ALARM " + toggleText(s.alarm));
    // In brackets: a blank flag must survive a reader that trims lines.
    out.push_back("SYSOPCHAR [" + s.sysopChar + "]");
  }
  return out;
}

namespace {

std::optional<int64_t> wholeNumber(const std::string& text) {
  // Eighteen characters at most keep v below 10^18, so the sum in the loop cannot overflow an
  // int64_t.
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  // A minus sign alone is no number.
  if (i == text.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -v : v;
}

// Both bounds are included, and callers pass limits that fit the type they cast to. A missing key
// and a bad value both give nullopt, so a caller that must tell them apart looks in the map first.
std::optional<int64_t> numberIn(const std::optional<std::string>& text, int64_t lo, int64_t hi) {
  if (!text) return std::nullopt;
  auto v = wholeNumber(*text);
  if (!v || *v < lo || *v > hi) return std::nullopt;
  return v;
}

std::optional<int16_t> toggleIn(const std::optional<std::string>& text) {
  auto v = numberIn(text, -1, 0);
  if (!v) return std::nullopt;
  return static_cast<int16_t>(*v);
}

// "mm-dd-yyyy hh:mm:ss".
std::optional<pc::LocalTime> dateAndTime(const std::string& text) {
  pc::LocalTime t;
  char tail = 0;
  // The final %c catches leftovers: "1-02-2024 10:20:30x" has 19 characters too, but converts 7
  // items instead of 6 and is refused.
  if (text.size() != 19 || std::sscanf(text.c_str(), "%2d-%2d-%4d %2d:%2d:%2d%c", &t.month, &t.day,
                                       &t.year, &t.hour, &t.minute, &t.second, &tail) != 6)
    return std::nullopt;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59)
    return std::nullopt;
  return t;
}

// The settings only whole: a record with some of them is no record of them.
std::optional<SysopSettings> sysopSettings(const std::map<std::string, std::string>& f,
                                           bool& broken) {
  static const char* const keys[] = {"LEVEL", "DISPLAY", "PRINTER", "PAGE", "ALARM", "SYSOPCHAR"};
  size_t present = 0;
  for (const char* k : keys) present += f.count(k);
  // No key at all is a valid record without settings, so broken stays false; an incomplete set
  // sets it below.
  if (present == 0) return std::nullopt;
  auto get = [&](const char* k) -> std::optional<std::string> {
    auto it = f.find(k);
    if (it == f.end()) return std::nullopt;
    return it->second;
  };
  auto level = numberIn(get("LEVEL"), INT32_MIN, INT32_MAX);
  auto display = toggleIn(get("DISPLAY")), printer = toggleIn(get("PRINTER")),
       page = toggleIn(get("PAGE")), alarm = toggleIn(get("ALARM"));
  auto flag = get("SYSOPCHAR");
  // "[]" is an empty flag and "[*]" the flag "*"; two or three characters therefore cover what
  // SysopSettings allows.
  const bool flagOk =
      flag && flag->size() >= 2 && flag->size() <= 3 && flag->front() == '[' && flag->back() == ']';
  if (present != std::size(keys) || !level || !display || !printer || !page || !alarm || !flagOk) {
    broken = true;
    return std::nullopt;
  }
  return SysopSettings{static_cast<int32_t>(*level),     *display, *printer, *page, *alarm,
                       flag->substr(1, flag->size() - 2)};
}

}  // namespace

std::optional<VisitRecord> parseVisitRecord(const std::vector<std::string>& lines) {
  if (lines.empty() || lines[0].rfind("Kelvarn visit record", 0) != 0) return std::nullopt;
  std::map<std::string, std::string> f;
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string& l = lines[n];
    if (l.empty()) continue;
    // Split at the first blank only, so a caller's name keeps its own blanks.
    const size_t blank = l.find(' ');
    if (blank == std::string::npos || blank == 0) return std::nullopt;
    if (!f.emplace(l.substr(0, blank), l.substr(blank + 1)).second) return std::nullopt;
  }
  auto get = [&](const char* k) -> std::optional<std::string> {
    auto it = f.find(k);
    if (it == f.end()) return std::nullopt;
    return it->second;
  };
  auto time = get("TIME"), at = get("AT"), caller = get("CALLER"), logon = get("LOGON");
  auto adjust = numberIn(get("ADJUST"), INT16_MIN, INT16_MAX);
  if (!time || !at || !adjust || !caller || !logon) return std::nullopt;
  auto t = wholeNumber(*time);
  auto when = dateAndTime(*at);
  if (!t || !when) return std::nullopt;
  VisitRecord r;
  r.time = *t;
  r.at = *when;
  r.timeAdjust = static_cast<int16_t>(*adjust);
  r.caller = *caller;
  r.logon = *logon;
  bool broken = false;
  // The key is looked up first: absent leaves the field unset, while present but unreadable
  // refuses the record.
  if (f.count("LOGONMINUTE")) {
    // 1439 is 23:59 counted in minutes from midnight.
    auto m = numberIn(get("LOGONMINUTE"), 0, 1439);
    if (!m) return std::nullopt;
    r.logonMinute = static_cast<int16_t>(*m);
  }
  if (f.count("START")) {
    auto s = numberIn(get("START"), INT16_MIN, INT16_MAX);
    if (!s) return std::nullopt;
    r.startMinutesLeft = static_cast<int16_t>(*s);
  }
  r.sysop = sysopSettings(f, broken);
  if (broken) return std::nullopt;
  return r;
}

}  // namespace kv
