// SFDOORS.DAT: up to 32 lines, mostly numbers, each trimmed after reading.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "run/callerstate.h"
#include "run/kept.h"

namespace kv {

inline constexpr size_t SfDoorsLineCount = 32;

// Fills the caller state from the lines read (missing lines count as empty).
// The format carries no date of the last call: today's date stands in, and
// the logon minute is `now`.
void parseSfDoors(const std::vector<std::string>& lines, const pc::LocalTime& now, CallerState& cs,
                  SfDoorsKept& kept);
// The 32 lines to write back at the door end.
std::vector<std::string> serialiseSfDoors(const CallerState& cs, const SfDoorsKept& kept);

}  // namespace kv
