// DORINFOx.DEF: 13 lines, used as read; the character after "DORINFO" in
// the file's name is the node.
#pragma once
#include <string>
#include <vector>

#include "pc/clock.h"
#include "run/callerstate.h"
#include "run/kept.h"

namespace kv {

inline constexpr size_t DorInfoLineCount = 13;

// Fills the caller state from the lines read (missing lines count as empty).
// The node comes from cs.DropFilePath; the format has no logon time, so the
// logon is taken as `now`.
void parseDorInfo(const std::vector<std::string>& lines, const pc::LocalTime& now, CallerState& cs,
                  DorInfoKept& kept);
// The 12 or 13 lines to write back at the door end.
std::vector<std::string> serialiseDorInfo(const CallerState& cs, const DorInfoKept& kept);

}  // namespace kv
