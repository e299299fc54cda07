/*
 * Sets caller fields from fixed line positions, overwriting earlier values, so it has to run after
 * the DOOR.SYS reader.
 */
#include "dropfiles/userinfo.h"

#include "dropfiles/fields.h"
#include "run/numbers.h"

namespace kv {

void parseUserInfo(const std::vector<std::string>& raw, CallerState& cs) {
  const auto l = drop::take(raw, UserInfoLineCount, true);
  auto line = [&](size_t n) -> const std::string& { return drop::at(l, n); };

  cs.UserName = line(1);
  cs.BaudRate = line(2);
  cs.AnsiSupportText = line(4);
  cs.ErrorCorrected = line(5) == "Y" ? 1 : 0;
  // Cut before trimming: "18:45:10" leaves "18:45", from which LogonMinute is then taken.
  cs.LogonTime = trim(left(line(6), 5));
  cs.LogonMinute = drop::minuteOfText(cs.LogonTime);
  cs.StartMinutesLeft = drop::int16At(l, 8);
  cs.UserAlias = line(15);
}

}  // namespace kv
