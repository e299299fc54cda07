// The visit record, KVVISIT: its lines and their reading. Pure functions;
// the main flow reads and writes the file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/workfiles.h"

namespace kv {

// What the sysop's keys set during the visit, besides the minutes: the
// level (Left/Right) and the switches (F3, F4, F7, F9, Alt-X/Alt-N).
struct SysopSettings {
  int32_t level = 0;
  int16_t display = -1, printer = 0, page = 0, alarm = 0;  // toggles
  std::string sysopChar;                                   // at most one character
};

// The door's own work file beside TIME, KVVISIT: what TIME cannot say
// without changing its meaning for the module programs. Written with TIME
// at each hand-over, read with it at the return.
inline constexpr const char* kVisitFile = pc::workfiles::kVisitRecord;
struct VisitRecord {
  int64_t time = 0;        // the number written to TIME with it
  pc::LocalTime at;        // when: the module's minutes count from here
  int16_t timeAdjust = 0;  // the sysop's adjustments of the visit so far
  std::string caller;      // UserName and LogonTime: whose visit it is
  std::string logon;
  // The first start's logon minute and minutes left: a reader that makes
  // them up from the clock would make them up afresh at each start.
  std::optional<int16_t> logonMinute;
  std::optional<int16_t> startMinutesLeft;
  std::optional<SysopSettings> sysop;
};
std::vector<std::string> visitRecordLines(const VisitRecord& r);
// nullopt when the lines are not a visit record. Lines are "KEY value" in
// any order after the first; keys it does not know are passed over, so a
// later door's record still reads. A key given twice is no record.
std::optional<VisitRecord> parseVisitRecord(const std::vector<std::string>& lines);

}  // namespace kv
