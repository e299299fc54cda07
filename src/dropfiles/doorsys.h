// DOOR.SYS: 52 lines, one value each, every line trimmed after reading.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "run/callerstate.h"
#include "run/kept.h"

namespace kv {

inline constexpr size_t DoorSysLineCount = 52;

// Fills the caller state from the 52 lines (fewer is Input Past End, 62).
void parseDoorSys(const std::vector<std::string>& lines, CallerState& cs, DoorSysKept& kept);
// The 52 lines to write back at the door end.
std::vector<std::string> serialiseDoorSys(const CallerState& cs, const DoorSysKept& kept);

}  // namespace kv
