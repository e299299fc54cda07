#include "dropfiles/gtuser.h"

#include <array>

#include "dropfiles/fields.h"
#include "pc/error.h"
#include "run/numbers.h"

namespace kv {
namespace {

// 1-based position of the first blank at or after `from`; a line that runs
// out of blanks cannot be cut into its words.
size_t blankFrom(const std::string& s, size_t from) {
  size_t p = from >= 1 ? s.find(' ', from - 1) : std::string::npos;
  if (p == std::string::npos)
    throw pc::DosError(pc::err::IllegalFunctionCall, "GTUSER.BBS line has too few words");
  return p + 1;
}

}  // namespace

int32_t gtUserLevel(char c) {
  if (c >= 'a' && c <= 'z') return 'z' - c + 1;
  if (c >= 'A' && c <= 'Z') return 'Z' - c + 27;
  if (c >= '0' && c <= '9') return '9' - c + 53;
  return 63;
}

void parseGtUser(const std::string& firstLine, const pc::LocalTime& now, CallerState& cs) {
  const std::string line = trim(firstLine);
  if (line.empty()) throw pc::DosError(pc::err::IllegalFunctionCall, "GTUSER.BBS line is empty");
  cs.SecurityLevel = gtUserLevel(line[0]);

  // p[1]..p[9]: p7 skips the blank right after p6, so the date in word 6
  // always has at least one character.
  std::array<size_t, 10> p{};
  p[1] = blankFrom(line, 1);
  for (int k = 2; k <= 6; ++k) p[k] = blankFrom(line, p[k - 1] + 1);
  p[7] = blankFrom(line, p[6] + 2);
  p[8] = blankFrom(line, p[7] + 1);
  p[9] = blankFrom(line, p[8] + 1);
  auto word = [&](int k) { return trim(mid(line, p[k], p[k + 1] - p[k])); };

  cs.FirstName = word(1);
  cs.LastName = word(2);
  for (char& c : cs.LastName)
    if (c == ';') c = ' ';
  cs.UserName = cs.FirstName + " " + cs.LastName;

  const std::string speed = word(4);
  if (auto comma = speed.find(','); comma != std::string::npos) {
    cs.PortSpeed = ltrim(speed.substr(0, comma));
    cs.BaudRate = rtrim(speed.substr(comma + 1));
  } else {
    cs.BaudRate = speed;
  }
  if (speed.find("LOCAL") != std::string::npos) cs.BaudRate = "LOCAL";
  if (word(5) == "ANSI") cs.AnsiMode = -1;
  cs.LastCallDate = word(6);

  cs.LogonTime = right(line, 5);
  cs.LogonMinute = drop::minuteOfText(cs.LogonTime);

  // The smaller of the two minute counts, less the minutes since the logon
  // (a logon before midnight gives a negative difference, which adds).
  const int32_t elapsed = now.hour * 60 + now.minute - cs.LogonMinute;
  const double limit = val(word(8));
  int16_t left = toInt16(val(word(7)));
  if (left > limit) left = toInt16(limit);
  cs.StartMinutesLeft = checked16(int64_t{left} - elapsed);

  cs.DisplayOn = -1;
}

}  // namespace kv
