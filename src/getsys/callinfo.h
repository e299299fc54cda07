// CALLINFO.BBS: up to 36 lines, used as read (no trimming unless noted).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "lintel/callerstate.h"

namespace kv {

inline constexpr size_t CallInfoLineCount = 36;

// The lines the door does not use, held for the write-back.
struct CallInfoKept {
  std::string speedLine;  // 2 as read: written back when BaudRate has no speed code
  std::string line10;
  std::string logonLine;  // 11: the logon time leads it
  int64_t line16 = 0;
  std::string lastCallLine;  // 18: the last call's date leads it
  std::string line24;
  std::string line27;
  std::string line28;       // "LOCAL" here makes the caller local
  std::string line32;       // 32 to 36 are optional: empty when the board left them out
  std::string connectLine;  // 33: "MNP" in it means an error-corrected line
  std::string line34;
  std::string line36;
};

// The speed code of line 2 for a BaudRate, or "" when the table has none.
std::string callInfoSpeedCode(const std::string& baudRate);

// Fills the caller state from the lines read (missing lines count as empty).
void parseCallInfo(const std::vector<std::string>& lines, CallerState& cs, CallInfoKept& kept);
// The 36 lines to write back at the door end.
std::vector<std::string> serialiseCallInfo(const CallerState& cs, const CallInfoKept& kept);

}  // namespace kv
