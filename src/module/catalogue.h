// The catalogue as the caller's screens use it: opened for the visit, a
// member shown on one line, and the dates.
#pragma once
#include <optional>
#include <string>

#include "run/door.h"
#include "tape/tape.h"

namespace kv {

// The catalogue (KVTAPE_CATALOGUE, else KVTAPE.DB in the door directory),
// or nullopt when it cannot be opened: then the caller has been told and
// the sysop has a LINTEL.ERR line.
std::optional<tape::Catalogue> openCatalogue(Door& door);

// "1994-12-20" of a Unix time (UTC), "-" for none.
std::string dateText(int64_t unixTime);

// Whether the member's volume is online now.
bool memberOnline(const tape::Catalogue& cat, const tape::Member& m);

// A member's line: its number (the catalogue's id, which R takes), name,
// size, date and whether its volume is online; its description's first
// line under it when it has one. Returns the rows shown.
int showMember(Door& door, const tape::Member& m, bool online);

}  // namespace kv
