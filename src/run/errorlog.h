// The error log, LINTEL.ERR: every line the door appends to it is made and
// written here, and so is the word on stderr when the log cannot be written.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pc/clock.h"
#include "pc/files.h"
#include "pc/workfiles.h"
#include "run/callerstate.h"

namespace kv {

inline constexpr const char* kErrorLog = pc::workfiles::kErrorLog;

// Where a line goes that the log could not take (the real program's stderr).
using LastResort = std::function<void(const std::string&)>;

// " ON mm-dd-yyyy AT hh:mm:ss", the stamp every line of the log ends with.
std::string logStamp(const pc::LocalTime& t);

// Appends one line. When the log cannot be written, lastResort (if any) is
// told "kvarn: <what>; LINTEL.ERR not written: <why>".
void appendErrorLog(pc::Files& files, const std::string& line, std::string_view what,
                    const LastResort& lastResort);

// "Kelvarn: <what> ON mm-dd-yyyy AT hh:mm:ss": a failure the door handles
// itself, or something it got past on its own.
void noteError(pc::Files& files, pc::Clock& clock, std::string_view what,
               const LastResort& lastResort = {});

// A run-time error: "Lintelkit: ERROR # n in Line l ON ..." as the error
// report writes it, or "... AT LINE l ON ..." as the door end does.
enum class ErrorLineForm { InLine, AtLine };
std::string runTimeErrorLine(int16_t number, int32_t line, ErrorLineForm form,
                             const pc::LocalTime& t);

// "node N: " for the notes of a visit whose drop file named its node.
std::string nodeText(const CallerState& cs);

}  // namespace kv
