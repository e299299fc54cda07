/*
 * Reads and rebuilds DORINFOx.DEF, filling in from the clock and from fixed values what the format
 * lacks. The first and last names are separate lines here and are joined into UserName, while
 * writing uses the two parts again.
 */
#include "dropfiles/dorinfo.h"

#include "dropfiles/fields.h"
#include "run/numbers.h"

namespace kv {

void parseDorInfo(const std::vector<std::string>& raw, const pc::LocalTime& now, CallerState& cs,
                  DorInfoKept& kept) {
  const auto l = drop::take(raw, DorInfoLineCount, false);
  auto line = [&](size_t n) -> const std::string& { return drop::at(l, n); };

  kept.boardName = line(1);
  kept.line2 = line(2);
  kept.line3 = line(3);
  // Line 5 before line 4, so that COM0 on line 4 always makes the caller local.
  kept.lineSettings = line(5);
  // "9600 BAUD,N,8,1" gives 9600; without a blank, BaudRate keeps what it held before the call.
  if (auto blank = line(5).find(' '); blank != std::string::npos)
    cs.BaudRate = line(5).substr(0, blank);
  cs.ComPortText = line(4);
  cs.ComPort = 1;
  if (line(4) == "COM0") cs.BaudRate = "LOCAL";
  for (int16_t p = 1; p <= 4; ++p)
    if (line(4) == "COM" + std::to_string(p)) cs.ComPort = p;
  cs.LockingText = line(6);
  cs.FirstName = line(7);
  cs.LastName = line(8);
  cs.UserCity = line(9);
  cs.GraphicsText = line(10);
  cs.AnsiMode = ltrim(line(10)) == "0" ? 0 : -1;
  cs.SecurityLevel = drop::int32At(l, 11);
  cs.StartMinutesLeft = drop::int16At(l, 12);
  kept.line13 = line(13);
  cs.UserName = cs.FirstName + " " + cs.LastName;

  // cs.DropFilePath must be set before the call. From C:\BBS\DORINFO3.DEF the last twelve
  // characters are DORINFO3.DEF, and the eighth is the 3.
  cs.NodeNumber = drop::toInt16Text(mid(right(cs.DropFilePath, 12), 8, 1));
  if (cs.NodeNumber < 1) cs.NodeNumber = 1;
  cs.DisplayOn = -1;
  cs.PortSpeed = cs.BaudRate;
  cs.LogonTime = drop::hourMinute(now);
  cs.LogonMinute = static_cast<int16_t>(now.hour * 60 + now.minute);
  cs.TimesOn = 1;
  cs.LastCallDate = "01-01-80";
}

std::vector<std::string> serialiseDorInfo(const CallerState& cs, const DorInfoKept& kept) {
  std::vector<std::string> out{
      trim(kept.boardName),
      kept.line2,
      kept.line3,
      cs.LocalMode == 1 ? std::string("COM0") : cs.ComPortText,
      kept.lineSettings,
      cs.LockingText,
      cs.FirstName,
      cs.LastName,
      cs.UserCity,
      cs.GraphicsText,
      // The only numbers of any drop file written with the leading blank.
      str(cs.SecurityLevel),
      str(cs.MinutesLeft),
  };
  if (!kept.line13.empty()) out.push_back(kept.line13);
  return out;
}

}  // namespace kv
