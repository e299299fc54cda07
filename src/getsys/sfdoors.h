// SFDOORS.DAT: up to 32 lines, mostly numbers, each trimmed after reading.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lintel/callerstate.h"
#include "pc/clock.h"

namespace kv {

inline constexpr size_t SfDoorsLineCount = 32;

// The lines the door does not use, held for the write-back (numbers wide,
// as for DOOR.SYS).
struct SfDoorsKept {
  int64_t line8 = 0;
  std::string line9;
  std::string line10;  // "TRUE" here turns colour on
  int64_t line14 = 0;
  int32_t logonSecond = 0;  // 15: seconds since midnight, shown as the logon time
  int64_t line16 = 0;       // written back less the minutes of earlier runs
  std::string line17, line18, line19, line20;
  std::string line22, line23;
  int64_t line25 = 0;
};

// Fills the caller state from the lines read (missing lines count as empty).
// The format carries no date of the last call: today's date stands in, and
// the logon minute is `now`.
void parseSfDoors(const std::vector<std::string>& lines, const pc::LocalTime& now, CallerState& cs,
                  SfDoorsKept& kept);
// The 32 lines to write back at the door end.
std::vector<std::string> serialiseSfDoors(const CallerState& cs, const SfDoorsKept& kept);

}  // namespace kv
