// CALLINFO.BBS: up to 36 lines, used as read (no trimming unless noted).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "run/callerstate.h"
#include "run/kept.h"

namespace kv {

inline constexpr size_t CallInfoLineCount = 36;

// The speed code of line 2 for a BaudRate, or "" when the table has none.
std::string callInfoSpeedCode(const std::string& baudRate);

// Fills the caller state from the lines read (missing lines count as empty).
void parseCallInfo(const std::vector<std::string>& lines, CallerState& cs, CallInfoKept& kept);
// The 36 lines to write back at the door end.
std::vector<std::string> serialiseCallInfo(const CallerState& cs, const CallInfoKept& kept);

}  // namespace kv
