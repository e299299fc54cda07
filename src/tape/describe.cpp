/*
 * Turns the description texts kept with files into clean UTF-8 and decides by name which members
 * can supply one. cleanDescription is the common last step: parseListing first joins a name's
 * continuation lines and then sends the whole text through it, so a listing's entries obey the
 * same line and column limits as a FILE_ID.DIZ. The line and word helpers return views into the
 * caller's text, which must outlive them. The map's keys come from foldName, so a lookup has to
 * fold its name too.
 */
#include "tape/describe.h"

#include <vector>

#include "pc/cp437.h"

namespace tape {
namespace {

bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, and 0 marks a byte that cannot lead. A row of CP437 blocks,
    // DB DB, fails: DB announces two bytes, but the second DB is no continuation byte.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The bytes C0 and C1 could only begin an overlong form of an ASCII character, so no valid
    // text has them.
    if (len == 2 && c < 0xC2) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Characters (not bytes) of a UTF-8 line, to cut it at kMaxColumns.
std::string cutColumns(const std::string& line) {
  size_t cols = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    // The cut falls before the first byte of character 81, so a multi-byte character is never
    // split.
    if (++cols > kMaxColumns) return line.substr(0, i);
  }
  return line;
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Without this break the next step would remove npos + 1, which is 0, bytes and the loop would
    // never end. A newline at the very end adds no empty line.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool looksLikeDate(std::string_view s) {
  if (s.size() != 8 && s.size() != 10) return false;
  for (char c : s)
    if (!(c >= '0' && c <= '9') && c != '-' && c != '/' && c != '.') return false;
  return true;
}

std::string_view nextWord(std::string_view& s) {
  s = trimLeft(s);
  size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t') ++end;
  std::string_view w = s.substr(0, end);
  s.remove_prefix(end);
  return w;
}

bool endsWithFold(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         foldName(name.substr(name.size() - suffix.size())) == suffix;
}

}  // namespace

std::string foldName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string cleanDescription(std::string_view raw) {
  raw = raw.substr(0, raw.find('\x1a'));
  // Judged once over the whole text, so its lines are all converted or all kept.
  const bool utf8 = validUtf8(raw);
  std::vector<std::string> lines;
  for (std::string_view line : splitLines(raw)) {
    std::string bytes;
    for (char ch : line) {
      const auto c = static_cast<unsigned char>(ch);
      if (c == '\t')
        bytes += ' ';
      else if (c >= 0x20 && c != 0x7f)
        bytes += ch;
    }
    lines.push_back(cutColumns(trimRight(utf8 ? bytes : pc::cp437ToUtf8(bytes))));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  size_t first = 0;
  while (first < lines.size() && lines[first].empty()) ++first;
  std::string out;
  for (size_t i = first; i < lines.size() && i < first + kMaxLines; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

Listing listingKind(std::string_view name) {
  const std::string n = foldName(name);
  if (n == "FILES.BBS") return Listing::FilesBbs;
  if (n == "DESCRIPT.ION") return Listing::DescriptIon;
  return Listing::None;
}

std::map<std::string, std::string> parseListing(Listing kind, std::string_view text) {
  std::map<std::string, std::string> out;
  std::string* last = nullptr;
  for (std::string_view line : splitLines(text.substr(0, text.find('\x1a')))) {
    if (line.empty()) continue;
    if (kind == Listing::FilesBbs &&
        (line[0] == ' ' || line[0] == '\t' || line[0] == '|' || line[0] == '+')) {
      // A continuation of the description above, often "   | more text".
      std::string_view more = trimLeft(line);
      if (!more.empty() && (more[0] == '|' || more[0] == '+')) more = trimLeft(more.substr(1));
      if (last && !more.empty()) last->append("\n").append(more);
      continue;
    }
    std::string_view rest = line;
    std::string_view name;
    if (kind == Listing::DescriptIon) {
      rest = rest.substr(0, rest.find('\x04'));
      if (!rest.empty() && rest[0] == '"') {
        const size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) continue;
        name = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
      } else {
        name = nextWord(rest);
      }
    } else {
      name = nextWord(rest);
      // PCBoard's directory lines carry the size and date before the text.
      std::string_view probe = rest;
      // A line "A.ZIP 12345 01-02-94 Tools" leaves " Tools" here; when either word fails its test,
      // rest is untouched and both words stay in the description.
      if (allDigits(nextWord(probe)) && looksLikeDate(nextWord(probe))) rest = probe;
    }
    if (name.empty()) continue;
    // A name listed twice keeps its last text. The pointer taken below stays good because a
    // std::map does not move its elements when others are added.
    std::string& d = out[foldName(name)];
    d = std::string(trimLeft(rest));
    last = &d;
  }
  for (auto& [name, d] : out) d = cleanDescription(d);
  return out;
}

bool mayHoldDiz(std::string_view name) {
  // The endings must be in capitals, since endsWithFold folds only the name.
  for (std::string_view ext : {".ZIP", ".7Z", ".TAR", ".TGZ", ".TAR.GZ", ".TAR.BZ2", ".TAR.XZ",
                               ".TBZ", ".TXZ", ".LZH", ".LHA", ".RAR", ".CAB", ".ISO", ".CPIO"})
    if (endsWithFold(name, ext)) return true;
  return false;
}

bool isDizName(std::string_view name) { return foldName(name) == "FILE_ID.DIZ"; }

}  // namespace tape
