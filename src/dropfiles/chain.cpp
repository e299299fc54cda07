#include "dropfiles/chain.h"

#include "dropfiles/fields.h"
#include "run/numbers.h"

namespace kv {
namespace {

// The file gives times in seconds; the door counts minutes (whole ones).
int16_t minutesOfSeconds(const std::vector<std::string>& l, size_t n) {
  return checked16(drop::int32At(l, n) / 60);
}

}  // namespace

void parseChain(const std::vector<std::string>& raw, const pc::LocalTime& now, CallerState& cs) {
  const auto l = drop::take(raw, ChainLineCount, false);
  auto line = [&](size_t n) -> const std::string& { return drop::at(l, n); };

  // Read but never used nor written back: such a value never stops the door.
  cs.UserRecord = drop::unusedInt16(l, 1);
  cs.UserAlias = line(2);
  cs.UserName = trim(line(3));
  cs.LastCallDate = trim(line(8));
  cs.PageLength = drop::unusedInt16(l, 10);
  cs.SecurityLevel = drop::int32At(l, 11);
  if (line(14).find('1') != std::string::npos) cs.AnsiMode = -1;
  cs.StartMinutesLeft = minutesOfSeconds(l, 16);
  // "KB" on the speed line is a logon at the keyboard.
  cs.BaudRate = line(20).find("KB") != std::string::npos ? std::string("LOCAL") : trim(line(20));
  cs.ComPort = drop::int16At(l, 21);
  cs.MinutesUsed = minutesOfSeconds(l, 25);
  cs.UploadKB = drop::unusedInt32(l, 26);
  cs.Uploads = drop::int32At(l, 27);
  cs.DownloadKB = drop::unusedInt32(l, 28);
  cs.Downloads = drop::int32At(l, 29);

  cs.DisplayOn = -1;
  cs.NodeNumber = 1;
  // No logon time in the file: counted from midnight, a G at 01:29 after a
  // minute's visit said "Minutes Used: 89". The visit counts from now.
  cs.LogonTime = drop::hourMinute(now);
  cs.LogonMinute = static_cast<int16_t>(now.hour * 60 + now.minute);
}

}  // namespace kv
