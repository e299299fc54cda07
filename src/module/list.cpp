// L, list (MODULE1): the catalogue by volume, or searched by words, a page
// at a time with the door's continue prompt; each file with its number,
// size, date, description and whether its volume is online.
#include <string>
#include <vector>

#include "flow/lintel.h"
#include "module/catalogue.h"
#include "module/module.h"
#include "module/screens.h"
#include "run/numbers.h"
#include "screen/display.h"

namespace kv {
namespace {

constexpr int kPageRows = 16;  // rows 5 to 20; the continue prompt is on row 23

// One page after another until the last or the caller's E.
template <class Fetch>
void showPages(Door& door, const tape::Catalogue& cat, const std::string& title, Fetch fetch) {
  // Counts members, not rows, and moves on by what the page really held: full pages start at 0, 8,
  // 16.
  int64_t offset = 0;
  for (;;) {
    // Two rows a member at most: a page asks for half its rows.
    tape::Page page = fetch(offset, kPageRows / 2);
    moduleHeading(door, title);
    // Only an empty first page means nothing was found; an empty later one falls through to the
    // test of page.more.
    if (page.members.empty() && offset == 0) {
      SHOWTEXT(door, "No files found.", {.fore = 14, .newline = 1});
      PRESSENTER(door);
      return;
    }
    SHOWTEXT(door, "~No.~", {.col = 1});
    SHOWTEXT(door, "~File~", {.col = 9});
    SHOWTEXT(door, "~Size~", {.col = 38});
    SHOWTEXT(door, "~Date~", {.col = 50});
    SHOWTEXT(door, "~Volume~", {.col = 62, .newline = 1});
    for (const tape::Member& m : page.members) showMember(door, m, memberOnline(cat, m));
    offset += static_cast<int64_t>(page.members.size());
    if (!page.more) {
      // Eight members of two rows fill rows 5 to 20, so row 21 is the first free one.
      SHOWTEXT(door, "Restore files by their numbers with {R{ at the main menu.",
               {.fore = 11, .row = 21, .col = 1, .newline = 1});
      PRESSENTER(door);
      return;
    }
    MOREPROMPT(door);
    // MOREPROMPT leaves its answer in InputLine; E goes back to the volume table, and other
    // answers fetch the next page.
    if (upper(trim(door.cs.InputLine)) == "E") return;
  }
}

// Numbers the volumes by their place in the vector, from 1, not by their id. LISTFILES turns the
// number back into a place, so both must use the same vector in the same order.
void showVolumes(Door& door, const std::vector<tape::Volume>& volumes) {
  SHOWTEXT(door, "~No.~", {.col = 2});
  SHOWTEXT(door, "~Volume~", {.col = 7});
  SHOWTEXT(door, "~Files~", {.col = 40});
  SHOWTEXT(door, "~Size~", {.col = 50});
  SHOWTEXT(door, "~Now~", {.col = 62, .newline = 1});
  // The cap keeps the table above the prompt on row 21.
  for (size_t i = 0; i < volumes.size() && i < 14; ++i) {
    const tape::Volume& v = volumes[i];
    SHOWTEXT(door, "}" + std::to_string(i + 1) + "}", {.fore = 15, .col = 2});
    SHOWTEXT(door, shownAsIs(v.label), {.fore = 14, .col = 7});
    SHOWTEXT(door, std::to_string(v.members), {.fore = 15, .col = 40});
    SHOWTEXT(door, sizeText(v.bytes), {.fore = 15, .col = 50});
    SHOWTEXT(door, tape::online(v.ref) ? "`online`" : "^offline^",
             {.fore = 15, .col = 62, .newline = 1});
  }
}

}  // namespace

void LISTFILES(Door& door) {
  moduleHeading(door, "List Available Files");
  std::optional<tape::Catalogue> cat = openCatalogue(door);
  if (!cat) return;
  for (;;) {
    moduleHeading(door, "List Available Files");
    // Read again each round, so the table and the number typed under it go by the same reading.
    const std::vector<tape::Volume> volumes = cat->volumes();
    showVolumes(door, volumes);
    NEWLINES(door, 1);
    SHOWTEXT(door, "Volume {number{, {S{earch, {A{ll files, or {Enter{ for the menu @>@ ",
             {.fore = 15, .row = 21, .col = 1});
    GETLINE(door, {.maxlen = 4, .timelimit = 120});
    const std::string answer = upper(trim(door.cs.InputLine));
    if (answer.empty()) return;
    // GETLINE gave up waiting: the table is drawn afresh and the question put again.
    if (answer == "-1") continue;
    if (answer == "S") {
      NEWLINES(door, 1);
      SHOWTEXT(door, "Words to look for @>@ ", {.fore = 15});
      GETLINE(door, {.maxlen = 60, .timelimit = 120});
      const std::string words = trim(door.cs.InputLine);
      if (words.empty() || words == "-1") continue;
      showPages(door, *cat, "Files matching: " + shownAsIs(words),
                [&](int64_t offset, int limit) { return cat->search(words, offset, limit); });
      continue;
    }
    if (answer == "A") {
      // A search with no words stands for the whole catalogue here.
      showPages(door, *cat, "All Files",
                [&](int64_t offset, int limit) { return cat->search("", offset, limit); });
      continue;
    }
    const double n = val(answer);
    // Compared as a double before the cast, so a zero, negative or too large number never becomes
    // an index; it just brings the table back. With three volumes, 2 picks volumes[1] and 4 is
    // refused.
    if (n >= 1 && n <= static_cast<double>(volumes.size())) {
      const tape::Volume& v = volumes[static_cast<size_t>(n) - 1];
      showPages(door, *cat, "Volume " + shownAsIs(v.label),
                [&](int64_t offset, int limit) { return cat->browse(v.id, offset, limit); });
    }
  }
}

}  // namespace kv
