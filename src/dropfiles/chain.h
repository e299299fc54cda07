// CHAIN.TXT: up to 29 lines, used as read unless noted. Never written back.
#pragma once
#include <string>
#include <vector>

#include "run/callerstate.h"

namespace kv {

inline constexpr size_t ChainLineCount = 29;

// Fills the caller state from the lines read (missing lines count as empty).
void parseChain(const std::vector<std::string>& lines, CallerState& cs);

}  // namespace kv
