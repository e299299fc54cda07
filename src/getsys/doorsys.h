// DOOR.SYS: 52 lines, one value each, every line trimmed after reading.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lintel/callerstate.h"

namespace kv {

inline constexpr size_t DoorSysLineCount = 52;

// The lines the door does not use, held for the write-back. The numbers are
// held wide: boards write values there that do not fit 16 bits (line 46 is
// 32768 from more than one board), and an unused value must never stop the door.
struct DoorSysKept {
  std::string speedLine;      // 2: the connect speed as the board wrote it
  int64_t parity = 0;         // 3
  std::string secondsLeft;    // 18
  std::string mainDir;        // 33
  std::string genDir;         // 34
  std::string sysopName;      // 35
  std::string eventTime;      // 37
  int64_t defaultColour = 0;  // 41
  int64_t timeCredits = 0;    // 42
  std::string lastCallTime;   // 45
  int64_t maxFilesDaily = 0;  // 46
  int64_t doorsOpened = 0;    // 51
};

// Fills the caller state from the 52 lines (fewer is Input Past End, 62).
void parseDoorSys(const std::vector<std::string>& lines, CallerState& cs, DoorSysKept& kept);
// The 52 lines to write back at the door end.
std::vector<std::string> serialiseDoorSys(const CallerState& cs, const DoorSysKept& kept);

}  // namespace kv
