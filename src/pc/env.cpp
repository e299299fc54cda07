/*
 * Looks variables up in the process environment.
 */
#include "pc/env.h"

#include <cstdlib>

namespace pc {

// A variable set but empty gives "", not nullopt.
std::optional<std::string> RealEnv::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace pc
