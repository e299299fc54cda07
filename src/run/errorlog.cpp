/*
 * Formats the lines of the error log and appends them. A failed append becomes a message to the
 * last resort instead of an exception.
 */
#include "run/errorlog.h"

#include "pc/error.h"
#include "run/numbers.h"

namespace kv {

std::string logStamp(const pc::LocalTime& t) {
  return " ON " + pc::dateText(t) + " AT " + pc::timeText(t);
}

void appendErrorLog(pc::Files& files, const std::string& line, std::string_view what,
                    const LastResort& lastResort) {
  // Catching here lets ERRORREPORT go on to its own throw and end the program even when the log
  // fails.
  try {
    files.appendLine(kErrorLog, line);
  } catch (const std::exception& e) {
    // A door directory that takes no log at all must still say why.
    if (lastResort)
      lastResort("kvarn: " + std::string(what) + "; " + kErrorLog + " not written: " + e.what());
  }
}

void noteError(pc::Files& files, pc::Clock& clock, std::string_view what,
               const LastResort& lastResort) {
  appendErrorLog(files, "Kelvarn: " + std::string(what) + logStamp(clock.now()), what, lastResort);
}

std::string runTimeErrorLine(int16_t number, int32_t line, ErrorLineForm form,
                             const pc::LocalTime& t) {
  const char* at = form == ErrorLineForm::InLine ? " in Line" : " AT LINE ";
  return "Lintelkit: ERROR # " + printNumber(number) + at + printNumber(line) + logStamp(t);
}

std::string nodeText(const CallerState& cs) {
  return cs.NodeNumber > 0 ? "node " + std::to_string(cs.NodeNumber) + ": " : "";
}

}  // namespace kv
