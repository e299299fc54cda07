#include "pc/settings.h"

#include <cctype>

#include "pc/telnet.h"
#include "pc/visitlock.h"

namespace pc {

ShellSetting shellSetting(std::string_view value) {
  if (value.empty()) return {"", "Shell not enabled: set KVARN_SHELL to the shell's full path"};
  // No search and nothing relative: a relative name would be looked up in
  // the current directory.
  if (value[0] != '/') return {"", "Shell not enabled: KVARN_SHELL must be a full path"};
  return {std::string(value), ""};
}

std::optional<CharsetSetting> charsetSetting(std::string_view value) {
  std::string v(value);
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v.empty() || v == "auto") return CharsetSetting::Auto;
  if (v == "cp437") return CharsetSetting::Cp437;
  if (v == "utf8") return CharsetSetting::Utf8;
  return std::nullopt;
}

std::string comSetting(std::string_view given) {
  const size_t first = given.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  std::string value(given.substr(first, given.find_last_not_of(" \t") - first + 1));
  std::string lowered = value;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered == "stdio") return lowered;
  if (lowered.rfind("fd:", 0) == 0) return "fd:" + value.substr(3);
  return value;
}

Settings Settings::read(const Env& env) {
  Settings s;
  for (int n = 1; n <= 4; ++n)
    s.com[n - 1] = comSetting(env.value("KVARN_COM" + std::to_string(n)));
  s.telnet = env.value("KVARN_TELNET");
  if (!telnetSettingValid(s.telnet))
    s.problems.push_back({"KVARN_TELNET", "KVARN_TELNET=" + s.telnet + ": not yes or no"});
  const std::string charset = env.value("KVARN_CHARSET");
  if (const std::optional<CharsetSetting> c = charsetSetting(charset))
    s.charset = *c;
  else
    s.problems.push_back(
        {"KVARN_CHARSET", "KVARN_CHARSET=" + charset + ": not cp437, utf8 or auto"});
  s.console = env.get("KVARN_CONSOLE");
  s.shell = shellSetting(env.value("KVARN_SHELL"));
  s.door = env.get("KVARN_DOOR");
  s.lockFd = env.get(kvmodule::kLockFdSetting);
  for (char up = 'A'; up <= 'Z'; ++up) {
    std::string dir = env.value(std::string("KVARN_DRIVE_") + up);
    if (dir.empty()) dir = env.value(std::string("KVARN_DRIVE_") + static_cast<char>(up | 0x20));
    s.drives[up - 'A'] = dir;
  }
  s.irq = env.value("IRQ");
  s.pcbDrive = env.value("PCBDRIVE");
  s.pcbDir = env.value("PCBDIR");
  s.pcbDat = env.value("PCBDAT");
  s.term = env.value("TERM");
  s.loginShell = shellSetting(env.value("SHELL"));
  s.tapeCatalogue = env.get("KVTAPE_CATALOGUE");
  s.tapeMaxMb = env.value("KVTAPE_MAX_MB");
  s.tapeMaxRatio = env.value("KVTAPE_MAX_RATIO");
  return s;
}

const std::string& Settings::comValue(int port) const {
  static const std::string none;
  return port >= 1 && port <= 4 ? com[port - 1] : none;
}

const std::string& Settings::drive(char letter) const {
  static const std::string none;
  const char up = static_cast<char>(letter & ~0x20);
  return up >= 'A' && up <= 'Z' ? drives[up - 'A'] : none;
}

const SettingProblem* Settings::problem(std::string_view name) const {
  for (const SettingProblem& p : problems)
    if (p.name == name) return &p;
  return nullptr;
}

void Settings::decideCom1(const std::string& value) {
  com[0] = value;
  com1Decided = true;
}

}  // namespace pc
