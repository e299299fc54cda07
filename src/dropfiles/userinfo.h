// USERINFO.DAT: up to 18 lines, each trimmed. It refines what its companion
// DOOR.SYS gave; the DOOR.SYS is the file written back.
#pragma once
#include <string>
#include <vector>

#include "run/callerstate.h"

namespace kv {

inline constexpr size_t UserInfoLineCount = 18;

// Replaces the values this file carries (missing lines give empty texts and
// zero numbers); everything else stays as DOOR.SYS gave it.
void parseUserInfo(const std::vector<std::string>& lines, CallerState& cs);

}  // namespace kv
