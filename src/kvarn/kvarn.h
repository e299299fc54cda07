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

#include "door/door.h"
#include "door/errors.h"
#include "pc/clock.h"
#include "pc/files.h"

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

// The door's own work file beside TIME, KVVISIT: what TIME cannot say
// without changing its meaning for the module programs. Written with TIME
// at each hand-over, read with it at the return.
inline constexpr const char* kVisitFile = "KVVISIT";
struct VisitRecord {
  int64_t time = 0;        // the number written to TIME with it
  pc::LocalTime at;        // when: the module's minutes count from here
  int16_t timeAdjust = 0;  // the sysop's adjustments of the visit so far
  std::string caller;      // UserName and LogonTime: whose visit it is
  std::string logon;
};
std::vector<std::string> visitRecordLines(const VisitRecord& r);
// nullopt when the lines are not a visit record.
std::optional<VisitRecord> parseVisitRecord(const std::vector<std::string>& lines);

// The product logo: five rows of 53 block characters (0xDB, 0xDF, 0xDC and
// blanks) spelling "Kelvarn", shared by the title screen and the drawn menu.
const std::array<std::string, 5>& kelvarnLogo();

// The activity-log line for an event phrase such as " Entered Door at ":
// the caller's name, the phrase, hh:mm:ss, " on ", mm-dd-yyyy, in quotes.
std::string activityLine(const std::string& userName, std::string_view phrase,
                         const pc::LocalTime& t);

// "node N: " for the notes of a visit whose drop file named its node.
std::string nodeText(const CallerState& cs);

// Appends a line about a failure the main module handles itself to
// LINTEL.ERR: "Kelvarn: <what> ON mm-dd-yyyy AT hh:mm:ss". A log that cannot
// be written is given up on quietly; there is nowhere else to report to.
void noteError(pc::Files& files, pc::Clock& clock, std::string_view what,
               const std::function<void(const std::string&)>& lastResort = {});

}  // namespace kv
