// The error number a call fails with: what a test of a door procedure or a
// platform file service usually asks.
#pragma once
#include <cstdint>
#include <functional>

#include "pc/error.h"

namespace kvtest {

// The number of the pc::DosError `body` throws; 0 when it throws none.
inline int16_t errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const pc::DosError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace kvtest
