// GTUSER.BBS: one line of blank-separated words. Never written back.
#pragma once
#include <string>

#include "pc/clock.h"
#include "run/callerstate.h"

namespace kv {

// Security level of the line's first character: z..a 1..26, Z..A 27..52,
// 9..0 53..62, anything else 63.
int32_t gtUserLevel(char first);

// Fills the caller state from the first line; the minutes left are counted
// from the logon time at its end to `now`. A line with too few blanks is
// Illegal Function Call (5).
void parseGtUser(const std::string& firstLine, const pc::LocalTime& now, CallerState& cs);

}  // namespace kv
