// The caller state as text for golden files: one "Name=value" line per
// variable, in declaration order. Bytes outside printable ASCII and the
// backslash are written as \xNN, so NULs and line ends stay visible.
#pragma once
#include <string>

#include "run/callerstate.h"

namespace kvtest {

std::string dumpCallerState(const kv::CallerState& s);

// The lines of `after`'s dump that differ from `before`'s, in order.
std::string dumpChanges(const kv::CallerState& before, const kv::CallerState& after);

}  // namespace kvtest
