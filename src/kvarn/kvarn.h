// The door application's main flow: start-up and lock, title and main menu,
// hand-over to the retrieval programs, activity log and the menu exits.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "door/door.h"
#include "pc/clock.h"
#include "pc/files.h"

namespace kv {

// Runs the main flow. Ends by throwing ProgramEnd or HandOver, as every
// road of the door does.
[[noreturn]] void KVARN(Door& door);

// The product logo: five rows of 53 block characters (0xDB, 0xDF, 0xDC and
// blanks) spelling "Kelvarn", shared by the title screen and the drawn menu.
const std::array<std::string, 5>& kelvarnLogo();

// The activity-log line for an event phrase such as " Entered Door at ":
// the caller's name, the phrase, hh:mm:ss, " on ", mm-dd-yyyy, in quotes.
std::string activityLine(const std::string& userName, std::string_view phrase,
                         const pc::LocalTime& t);

// Appends a line about a failure the main module handles itself to
// LINTEL.ERR: "Kelvarn: <what> ON mm-dd-yyyy AT hh:mm:ss". A log that cannot
// be written is given up on quietly; there is nowhere else to report to.
void noteError(pc::Files& files, pc::Clock& clock, std::string_view what,
               const std::function<void(const std::string&)>& lastResort = {});

}  // namespace kv
