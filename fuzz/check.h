// A broken invariant inside a fuzz target. Under libFuzzer it aborts, which
// is a crash with the input kept; the replay test sets a hook that reports
// the input instead.
#pragma once
#include <cstdlib>
#include <functional>

namespace kvfuzz {

inline std::function<void(const char*)>& brokenHook() {
  static std::function<void(const char*)> hook;
  return hook;
}

inline void broken(const char* what) {
  if (brokenHook()) brokenHook()(what);
  std::abort();
}

}  // namespace kvfuzz

#define KV_CHECK(cond) ((cond) ? void(0) : ::kvfuzz::broken(#cond))
