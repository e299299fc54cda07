#include "pc/terminal.h"

#include "pc/error.h"

namespace pc {

std::string FakeTerminal::readKey() {
  if (keys_.empty() || keys_.front().first > clock_.monotonicMs()) return "";
  std::string k = std::move(keys_.front().second);
  keys_.pop_front();
  return k;
}

int64_t FakeTerminal::nextEventMs() const { return keys_.empty() ? -1 : keys_.front().first; }

std::unique_ptr<Terminal> openNcursesTerminal(const std::string& device) {
  throw DosError(err::DeviceUnavailable, "KVARN_CONSOLE: " + device + ": no terminal support yet");
}

std::unique_ptr<Terminal> makeTerminal(const Env& env) {
  (void)env;
  return std::make_unique<HeadlessTerminal>();
}

}  // namespace pc
