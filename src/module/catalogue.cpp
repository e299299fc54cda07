/*
 * Opens the tape catalogue for a caller's screen and turns its records into rows of text. The list
 * and restore screens open it once through openCatalogue, which has already told the caller when
 * it fails, so they only return. They then ask memberOnline for a member's state and hand it to
 * showMember, which formats size and date and reports how many rows it took.
 */
#include "module/catalogue.h"

#include <cstdio>
#include <string>

#include "flow/lintel.h"
#include "module/module.h"
#include "module/screens.h"
#include "screen/display.h"

namespace kv {

std::optional<tape::Catalogue> openCatalogue(Door& door) {
  const std::string path = tape::cataloguePath(door.pc.settings, ".");
  try {
    return tape::Catalogue::open(path, false);
  } catch (const tape::Error& e) {
    moduleNote(door, "the catalogue " + path + " could not be opened: " + e.what() +
                         " (kvtape index VOLUME makes it)");
    SHOWTEXT(door, "The file list is not available right now.", {.fore = 12, .newline = 1});
    PRESSENTER(door);
    return std::nullopt;
  }
}

std::string dateText(int64_t t) {
  if (t <= 0) return "-";
  // Days to a civil date (Howard Hinnant's algorithm), UTC.
  int64_t z = t / 86400 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Years here run from 1 March, so mp 0 is March and 9 is December; 10 and 11 are January and
  // February, which belong to the next civil year. Day 9119 gives doy 294, mp 9 and d 20:
  // 1994-12-20.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return buf;
}

bool memberOnline(const tape::Catalogue& cat, const tape::Member& m) {
  std::optional<tape::Volume> v = cat.volume(m.volumeId);
  return v && tape::online(v->ref);
}

int showMember(Door& door, const tape::Member& m, bool online) {
  std::string name = shownAsIs(m.name);
  // The name keeps to columns 9 to 36, clear of the size at 38.
  if (name.size() > 28) name = name.substr(0, 27) + "+";
  SHOWTEXT(door, "}" + std::to_string(m.id) + "}", {.fore = 15, .col = 1});
  SHOWTEXT(door, name, {.fore = 14, .col = 9});
  SHOWTEXT(door, sizeText(m.size), {.fore = 15, .col = 38});
  SHOWTEXT(door, dateText(m.mtime), {.fore = 7, .col = 50});
  SHOWTEXT(door, online ? "`online`" : "^offline^", {.fore = 15, .col = 62, .newline = 1});
  if (m.description.empty()) return 1;
  std::string first = m.description.substr(0, m.description.find('\n'));
  first = shownAsIs(first);
  if (first.size() > 70) first.resize(70);
  SHOWTEXT(door, first, {.fore = 7, .col = 9, .newline = 1});
  return 2;
}

}  // namespace kv
