// The retrieval programs behind the door's L, R and D (MODULE1.EXE to
// MODULE3.EXE, all of them kvtape): each is a run of the visit on the
// door's own layers. It reads the drop file the door read, opens the
// caller's line the same way, shows its screens with the same colour codes,
// boxes, input line, status lines and sysop keys, keeps the time limits,
// the keyboard time-out and the carrier, and goes back to the door as the
// hand-over contract says (README.md, "Files in the door directory"):
//
// - it keeps the visit's lock: it takes back the descriptor the door passed
//   on (pc::VisitMarker::reclaim), passes it on again to the door it
//   starts, and no other program it starts inherits it (pc/childline.h);
// - at its end it deletes NODEIN.NOW, leaves TIME and KVVISIT as the door
//   wrote them (the door counts the module's minutes from KVVISIT), and
//   starts the door again (KVARN_DOOR) with the arguments it was given;
// - a hang-up, the keyboard time-out or the time used up end the visit
//   there, as the door's own ends do: the drop file written back, the line
//   closed, NODEIN.NOW left for kvclean.
#pragma once
#include <string>
#include <vector>

#include "run/door.h"

namespace kv {

// Runs one retrieval program; returns its exit code, or does not return
// when it starts the door again. `argv` is the program's argv as the door's hand-over gives it: its
// own path first, then the board's arguments. `screen` is the program's screen (LISTFILES,
// RESTOREFILES, DOWNLOADFILES).
int runModule(void (*screen)(Door&), const std::vector<std::string>& argv);

// The module's start: configuration, drop file and caller's line as the
// door's start has them, the ANSI test, the visit's minutes so far, and the
// sysop's console served to kvarn --attach.
void MODULESTART(Door& door);

// Back to the door (throws the HandOver the program carries out).
[[noreturn]] void BACKTODOOR(Door& door);

// Text from outside the door (a file name, a description from an archive;
// UTF-8, as the catalogue keeps it) as the door shows it: CP437, control
// bytes as dots, and each colour-code character as a look-alike, so it
// colours nothing.
std::string shownAsIs(std::string_view text);

// A size for the caller: "812 bytes", "14 KB", "3.2 MB".
std::string sizeText(int64_t bytes);

// The caller's line speed in bits per second (the drop file's; a local or
// unknown speed counts as 115200), and the minutes a download of `bytes`
// takes at it (10 bits a byte, rounded up, at least 1).
int64_t lineSpeed(const Door& door);
int64_t downloadMinutes(const Door& door, int64_t bytes);

// Brings MinutesUsed and MinutesLeft up to date from the clock.
void updateMinutesLeft(Door& door);

// The screens.
void LISTFILES(Door& door);
void RESTOREFILES(Door& door);
void DOWNLOADFILES(Door& door);

}  // namespace kv
