// The door application's main flow: start-up and lock, title and main menu,
// hand-over to the retrieval programs, activity log and the menu exits.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "pc/files.h"
#include "run/door.h"
#include "run/errorlog.h"
#include "run/errors.h"
#include "run/visitrecord.h"

namespace kv {

inline constexpr const char* kDoorName = "Kelvarn";
inline constexpr const char* kDoorVersion = " v2.4";

// Runs the main flow. Ends by throwing ProgramEnd or HandOver, as every
// road of the door does.
[[noreturn]] void KVARN(Door& door);

// Takes the visit back when the program of a hand-over could not be started
// (dosError: why): the work files as they were, the caller's line, a word to
// the caller and a LINTEL.ERR line, then the menu's command loop again.
[[noreturn]] void RESUMEVISIT(Door& door, const HandOver& h, int dosError);

// The end of the configuration file (the reserved item and the activity-log
// switch), read after DOORSTART; a file that ends before it leaves the log off.
void readLastConfigItems(Door& door);
// A line in KVDOOR.LOG when the activity log is on: the caller's name and
// `phrase` (" Entered Door at "), then the time and date.
void logActivityLine(Door& door, std::string_view phrase);
// A later run of the visit (TIME is there): the minutes of the earlier runs
// and the programs between them, and the sysop's adjustments, carried on.
void carryEarlierRuns(Door& door);

// The product logo: five rows of 53 block characters (0xDB, 0xDF, 0xDC and
// blanks) spelling "Kelvarn", shared by the title screen and the drawn menu.
const std::array<std::string, 5>& kelvarnLogo();

// The activity-log line for an event phrase such as " Entered Door at ":
// the caller's name, the phrase, hh:mm:ss, " on ", mm-dd-yyyy, in quotes.
std::string activityLine(const std::string& userName, std::string_view phrase,
                         const pc::LocalTime& t);

}  // namespace kv
