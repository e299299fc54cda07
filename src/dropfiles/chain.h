// CHAIN.TXT: up to 29 lines, used as read unless noted. Never written back.
#pragma once
#include <string>
#include <vector>

#include "pc/clock.h"
#include "run/callerstate.h"

namespace kv {

inline constexpr size_t ChainLineCount = 29;

// Fills the caller state from the lines read (missing lines count as empty).
// The file has no logon time: the visit counts from `now`, the door's start.
void parseChain(const std::vector<std::string>& lines, const pc::LocalTime& now, CallerState& cs);

}  // namespace kv
