/*
 * Draws the shared heading, keeps the file list and the volume in small text work files, and asks
 * for single keys; a DosError while reading the list is logged through moduleNote, not passed to
 * the caller.
 */
#include "module/screens.h"

#include <string>
#include <vector>

#include "flow/lintel.h"
#include "pc/error.h"
#include "pc/workfiles.h"
#include "run/errorlog.h"
#include "run/errors.h"
#include "run/numbers.h"
#include "screen/boxit.h"
#include "screen/display.h"

namespace kv {

void moduleHeading(Door& door, const std::string& title) {
  CLEARSCREEN(door, 0);
  DRAWBOX(door, {.top = 1, .left = 1, .bottom = 3, .right = 79, .style = 2, .frameFore = 1});
  SHOWTEXT(door, "Kelvarn: " + title, {.fore = 11, .row = 2, .newline = 1, .centre = 1});
  SHOWTEXT(door, "", {.row = 5, .col = 1});
}

std::vector<std::string> readFilesList(Door& door) {
  std::vector<std::string> names;
  // A missing list counts as an empty one and logs nothing.
  if (!door.pc.files.exists(pc::workfiles::kModuleList)) return names;
  try {
    pc::TextReader t = door.pc.files.openText(pc::workfiles::kModuleList);
    // Blank items are skipped without counting towards kMaxFiles, so eight names with two blanks
    // among them all come back.
    while (!t.eof() && names.size() < kMaxFiles) {
      std::string name = trim(t.readItem());
      if (!name.empty()) names.push_back(name);
    }
  } catch (const pc::DosError& e) {
    // Names gathered before the error are still returned, so the result may be a partial list.
    moduleNote(door, std::string(pc::workfiles::kModuleList) + " not read: " + e.what());
  }
  return names;
}

// Does not apply kMaxFiles itself; the limit takes effect when readFilesList reads the list back.
void writeFilesList(Door& door, const std::vector<std::string>& names) {
  door.pc.files.replaceText(pc::workfiles::kModuleList, names);
}

void writeTapePath(Door& door, const std::string& volume) {
  door.pc.files.replaceText(pc::workfiles::kTapePath, {volume});
}

void moduleNote(Door& door, const std::string& what) {
  noteError(door.pc.files, door.pc.clock, nodeText(door.cs) + what, door.pc.lastResort);
}

std::string askKey(Door& door, const std::string& prompt) {
  SHOWTEXT(door, std::string(prompt));
  GETLINE(door, {.maxlen = 1, .timelimit = 120});
  // The answer is picked up from door.cs.InputLine, so this must follow GETLINE; trimming makes a
  // typed space look like Enter alone.
  return upper(trim(door.cs.InputLine));
}

}  // namespace kv
