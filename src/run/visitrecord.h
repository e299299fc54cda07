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
};
std::vector<std::string> visitRecordLines(const VisitRecord& r);
// nullopt when the lines are not a visit record.
std::optional<VisitRecord> parseVisitRecord(const std::vector<std::string>& lines);

}  // namespace kv
