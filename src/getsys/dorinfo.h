// DORINFOx.DEF: 13 lines, used as read; the character after "DORINFO" in
// the file's name is the node.
#pragma once
#include <string>
#include <vector>

#include "lintel/callerstate.h"
#include "pc/clock.h"

namespace kv {

inline constexpr size_t DorInfoLineCount = 13;

// The lines the door does not use, held for the write-back.
struct DorInfoKept {
  std::string boardName;  // 1
  std::string line2;
  std::string line3;
  std::string lineSettings;  // 5: "2400 BAUD,N,8,1"; the speed leads it
  std::string line13;        // optional: written only when the board wrote it
};

// Fills the caller state from the lines read (missing lines count as empty).
// The node comes from cs.DropFilePath; the format has no logon time, so the
// logon is taken as `now`.
void parseDorInfo(const std::vector<std::string>& lines, const pc::LocalTime& now, CallerState& cs,
                  DorInfoKept& kept);
// The 12 or 13 lines to write back at the door end.
std::vector<std::string> serialiseDorInfo(const CallerState& cs, const DorInfoKept& kept);

}  // namespace kv
