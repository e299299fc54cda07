// R, restore (MODULE2): the caller picks files by number (at most eight a
// visit, the first eight of FILES being what kvclean deletes), sees their
// size and the minutes a download takes at the caller's speed against the
// minutes left, and confirms. Files on online volumes are restored into the
// door directory with a progress bar and listed in FILES, their volume in
// TAPEPATH; files on offline volumes go into the restore queue.
#include <algorithm>
#include <string>
#include <vector>

#include "flow/kvarn.h"
#include "flow/lintel.h"
#include "module/catalogue.h"
#include "module/module.h"
#include "module/screens.h"
#include "run/loop.h"
#include "run/numbers.h"
#include "screen/display.h"

namespace kv {
namespace {

// A chosen member with its volume, copied from the catalogue, and the online state found while
// picking; the restore loop goes by that state and does not ask again.
struct Pick {
  tape::Member member;
  tape::Volume volume;
  bool online = false;
};

// The numbers typed ("12 40,7"), each once, in order.
std::vector<int64_t> numbersIn(const std::string& text) {
  std::vector<int64_t> out;
  std::string cur;
  auto end = [&] {
    // Eighteen digits always fit in an int64_t, so stoll cannot throw; a longer run is dropped.
    // The empty test covers two separators in a row.
    if (!cur.empty() && cur.size() <= 18) {
      const int64_t n = std::stoll(cur);
      if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
    }
    cur.clear();
  };
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      cur += c;
    } else {
      // Whatever is not a digit separates: -5 reads as 5, and 3.5 as 3 and 5.
      end();
    }
  }
  end();
  return out;
}

// The bar on row `row`: 40 cells, filled as far as done/total.
void showBar(Door& door, int16_t row, uint64_t done, uint64_t total) {
  // A total of 0 shows 0%. The limit of 100 also keeps 40 - fill from going negative, which as a
  // size_t would ask for a huge string. 3 of 8 give 37%, so 14 cells are filled and 26 are not.
  const int pct = total ? static_cast<int>(std::min<uint64_t>(100, done * 100 / total)) : 0;
  const int fill = pct * 40 / 100;
  SHOWTEXT(door,
           "[" + std::string(static_cast<size_t>(fill), '\xdb') +
               std::string(static_cast<size_t>(40 - fill), '\xb0') + "] " + std::to_string(pct) +
               "%  ",
           {.fore = 10, .row = row, .col = 10});
  // Sent out now, so the caller sees the bar move while the restore is still running; at the
  // console there may be no port.
  if (door.com) door.com->flush();
  door.pc.terminal.show(door.pc.screen);
}

std::string because(const tape::RestoreResult& r) {
  return r.reason.empty() ? std::string("it could not be read") : r.reason;
}

}  // namespace

void RESTOREFILES(Door& door) {
  CallerState& cs = door.cs;
  moduleHeading(door, "Restore File(s)");
  std::optional<tape::Catalogue> cat = openCatalogue(door);
  if (!cat) return;

  std::vector<std::string> listed = readFilesList(door);
  // The test comes before the subtraction because size_t would wrap below zero. Six listed leave
  // room for two.
  const size_t room = listed.size() < kMaxFiles ? kMaxFiles - listed.size() : 0;
  if (room == 0) {
    SHOWTEXT(door, "You have picked eight files this visit: download them first.",
             {.fore = 14, .newline = 1});
    PRESSENTER(door);
    return;
  }

  std::vector<Pick> picks;
  for (;;) {
    moduleHeading(door, "Restore File(s)");
    SHOWTEXT(door,
             "Type the numbers of up to {" + std::to_string(room) +
                 "{ files as the list shows them, with blanks between.",
             {.fore = 15, .newline = 1});
    SHOWTEXT(door, "Numbers (Enter for the menu) @>@ ", {.fore = 15});
    GETLINE(door, {.maxlen = 70, .timelimit = 120});
    const std::string answer = trim(cs.InputLine);
    if (answer.empty()) return;
    if (answer == "-1") continue;
    NEWLINES(door, 1);

    // A refused round must leave nothing behind for the next.
    picks.clear();
    std::vector<int64_t> numbers = numbersIn(answer);
    // Counted after repeats are gone but before the look-up, so an unknown number takes a place
    // too: with room for two, 5 5 9 12 becomes 5 and 9.
    if (numbers.size() > room) {
      SHOWTEXT(door,
               "At most " + std::to_string(room) + " files: the first " + std::to_string(room) +
                   " are taken.",
               {.fore = 14, .newline = 1});
      numbers.resize(room);
    }
    int64_t bytes = 0;
    for (int64_t n : numbers) {
      std::optional<tape::Member> m = cat->member(n);
      std::optional<tape::Volume> v = m ? cat->volume(m->volumeId) : std::nullopt;
      if (!m || !v) {
        SHOWTEXT(door, "No file has the number " + std::to_string(n) + ".",
                 {.fore = 12, .newline = 1});
        continue;
      }
      const Pick p{*m, *v, tape::online(v->ref)};
      picks.push_back(p);
      showMember(door, p.member, p.online);
      bytes += p.member.size;
    }
    if (picks.empty()) {
      PRESSENTER(door);
      continue;
    }
    updateMinutesLeft(door);
    const int64_t minutes = downloadMinutes(door, bytes);
    NEWLINES(door, 1);
    SHOWTEXT(door,
             "In all }" + sizeText(bytes) + "}: about {" + std::to_string(minutes) +
                 "{ minute(s) to download at " + std::to_string(lineSpeed(door)) +
                 " bps. `Minutes Left:` " + std::to_string(cs.MinutesLeft),
             {.fore = 15, .newline = 1});
    // Files on offline volumes count in the sum too. At 2400 bps, 1000000 bytes take 70 minutes:
    // refused with 69 left, allowed with 70.
    if (minutes > cs.MinutesLeft) {
      SHOWTEXT(door, "^That is more time than you have left:^ pick fewer or smaller files.",
               {.fore = 15, .newline = 1});
      PRESSENTER(door);
      continue;
    }
    const std::string yes = askKey(door, "Restore them? (Y/N) @>@ ");
    NEWLINES(door, 1);
    if (yes == "Y") break;
  }

  int restored = 0, queued = 0;
  std::string tapePath;
  const tape::RestoreLimits limits = tape::limitsFrom(door.pc.settings);
  for (const Pick& p : picks) {
    const std::string name = shownAsIs(p.member.name);
    // A queued file is not entered in FILES, as nothing has been restored yet. collectReady in the
    // download screen looks requests up by the same UserName once they are ready.
    if (!p.online) {
      cat->addRequest(cs.UserName, p.member);
      ++queued;
      SHOWTEXT(door, name + ": ^queued^, volume " + shownAsIs(p.volume.label) + " is offline.",
               {.fore = 15, .newline = 1});
      moduleNote(door, "restore of " + p.member.path + " from " + p.volume.label + " queued for " +
                           cs.UserName + " (volume offline)");
      continue;
    }
    SHOWTEXT(door, "Restoring }" + name + "}", {.fore = 15, .newline = 1});
    // Taken before the first bar is drawn, so each redraw lands on the same row.
    const int16_t row = cs.CursorRow;
    showBar(door, row, 0, 1);
    int lastPct = -1;
    tape::RestoreRequest req{
        p.volume.ref, p.volume.fingerprint, p.member.path, p.member.size, ".", ""};
    const tape::RestoreResult r =
        tape::restoreMember(req, limits, [&](uint64_t done, uint64_t total) {
          const int pct = total ? static_cast<int>(done * 100 / total) : 0;
          // One redraw for each step of 5%, to spare a slow line: 7 and 9 fall in the same step.
          // -1 / 5 is 0 in C++, so 0 to 4% draw nothing, the empty bar being there already.
          if (pct / 5 == lastPct / 5) return;
          lastPct = pct;
          showBar(door, row, done, total);
        });
    // A hang-up during the restore is acted on here, before more is sent; the call does not return
    // then.
    CHECKEVENTS(door);
    // Exists counts as success: the file is in the door directory already, so it is listed for
    // download as well.
    if (r.ok() || r.status == tape::RestoreResult::Status::Exists) {
      if (r.ok()) showBar(door, row, 1, 1);
      NEWLINES(door, 1);
      const std::string as = r.name.empty() ? p.member.name : r.name;
      if (std::find(listed.begin(), listed.end(), as) == listed.end()) listed.push_back(as);
      // Written at once, so kvclean finds it even if the caller hangs up now.
      writeFilesList(door, listed);
      tapePath = tape::volumeArg(p.volume.ref);
      writeTapePath(door, tapePath);
      ++restored;
      SHOWTEXT(door, name + ": `restored`.", {.fore = 15, .newline = 1});
      logActivityLine(door, " Restored " + as + " at ");
      continue;
    }
    NEWLINES(door, 1);
    // The reason may hold text from outside the door, so the caller's copy goes through shownAsIs
    // while the note gets it unchanged.
    SHOWTEXT(door, name + ": ^not restored^: " + shownAsIs(because(r)) + ".",
             {.fore = 15, .newline = 1});
    moduleNote(door, "restore of " + p.member.path + " from " + p.volume.label +
                         " refused: " + because(r));
  }
  NEWLINES(door, 1);
  if (restored > 0)
    SHOWTEXT(door, std::to_string(restored) + " file(s) ready: {D{ownload them at the main menu.",
             {.fore = 14, .newline = 1});
  if (queued > 0) {
    SHOWTEXT(door, std::to_string(queued) + " file(s) wait for their volume to be put online.",
             {.fore = 14, .newline = 1});
    SHOWTEXT(door, "Call back later (tomorrow is safe): {D{ownload then offers them.",
             {.fore = 14, .newline = 1});
  }
  PRESSENTER(door);
}

}  // namespace kv
