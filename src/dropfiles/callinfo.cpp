/*
 * Translates between the 36 lines of CALLINFO.BBS and the caller state. parseCallInfo puts the
 * values the door works with into CallerState and the text that goes back as it was into
 * CallInfoKept; serialiseCallInfo needs both, filled by the same reading, to rebuild the lines.
 * One table serves the speed in both directions, from code to rate on reading and from rate to
 * code on writing.
 */
#include "dropfiles/callinfo.h"

#include <array>
#include <utility>

#include "dropfiles/fields.h"
#include "run/numbers.h"

namespace kv {
namespace {

constexpr std::array<std::pair<const char*, const char*>, 6> speedCodes{
    {{"0", "2400"}, {"1", "300"}, {"2", "1200"}, {"3", "9600"}, {"4", "19200"}, {"5", "LOCAL"}}};

}  // namespace

std::string callInfoSpeedCode(const std::string& baudRate) {
  for (const auto& [code, rate] : speedCodes)
    if (baudRate == rate) return code;
  return "";
}

void parseCallInfo(const std::vector<std::string>& raw, CallerState& cs, CallInfoKept& kept) {
  const auto l = drop::take(raw, CallInfoLineCount, false);
  auto line = [&](size_t n) -> const std::string& { return drop::at(l, n); };

  cs.UserName = line(1);
  kept.speedLine = line(2);
  cs.BaudRate = line(2);  // a code outside the table stays as it was read
  for (const auto& [code, rate] : speedCodes)
    if (line(2) == code) cs.BaudRate = rate;
  cs.UserCity = line(3);
  cs.SecurityLevel = drop::int32At(l, 4);
  cs.StartMinutesLeft = drop::int16At(l, 5);
  cs.GraphicsText = line(6);
  cs.AnsiMode = trim(line(6)) == "COLOR" ? -1 : 0;
  cs.UserPassword = line(7);
  // The kept member named here is the one copiedBack receives on writing, so every field copied
  // this way needs its own.
  cs.UserRecord = drop::copiedInt16(l, 8, kept.userRecord);
  cs.MinutesUsed = drop::int16At(l, 9);
  kept.line10 = line(10);
  // The whole line is kept for writing, since LogonTime takes at most its first five characters
  // and trims them.
  kept.logonLine = line(11);
  cs.LogonTime = trim(left(line(11), 5));
  cs.LogonMinute = drop::minuteOfText(cs.LogonTime);
  cs.ConferenceList = line(12);
  cs.FilesToday = drop::copiedInt32(l, 13, kept.filesToday);
  cs.DailyDownloadMaxKB = drop::copiedInt32(l, 14, kept.dailyMaxKB);
  cs.DailyDownloadKB = drop::copiedInt32(l, 15, kept.dailyKB);
  kept.line16 = line(16);
  cs.HomePhone = line(17);
  kept.lastCallLine = line(18);
  cs.LastCallDate = left(line(18), 8);
  for (char& c : cs.LastCallDate)
    if (c == '/') c = '-';
  cs.ExpertMode = line(19);
  cs.Protocol = line(20);
  cs.LastScanDate = line(21);
  cs.TimesOn = drop::int16At(l, 22);
  cs.PageLength = drop::copiedInt16(l, 23, kept.pageLength);
  kept.line24 = line(24);
  cs.Uploads = drop::int32At(l, 25);
  cs.Downloads = drop::int32At(l, 26);
  kept.line27 = line(27);
  kept.line28 = line(28);
  if (upper(trim(line(28))) == "LOCAL") cs.BaudRate = "LOCAL";
  cs.ComPortText = line(29);
  // WWIV writes the bare port digit ("1", or "0" for a local caller).
  cs.ComPort = drop::comPortOf(line(29), true);
  if (cs.ComPort == 0) cs.BaudRate = "LOCAL";
  cs.BirthDate = line(30);

  // The optional tail: an empty or missing line leaves its value as it was.
  cs.NodeNumber = 1;
  if (!line(31).empty()) cs.PortSpeed = line(31);
  if (!line(32).empty()) kept.line32 = line(32);
  if (!line(33).empty()) {
    kept.connectLine = line(33);
    if (line(33).find("MNP") != std::string::npos) cs.ErrorCorrected = -1;
  }
  if (!line(34).empty()) kept.line34 = line(34);
  if (!line(35).empty()) {
    cs.NodeNumber = drop::int16At(l, 35);
    if (cs.NodeNumber < 1) cs.NodeNumber = 1;
  }
  if (!line(36).empty()) kept.line36 = line(36);

  cs.DisplayOn = -1;
}

std::vector<std::string> serialiseCallInfo(const CallerState& cs, const CallInfoKept& kept) {
  std::string code = callInfoSpeedCode(cs.BaudRate);
  // A speed the table has no code for goes back as the board wrote it.
  if (code.empty()) code = kept.speedLine;
  // The place in this list is the line number in the file: an entry added or dropped in the middle
  // shifts all that follow.
  return {
      cs.UserName,
      code,
      cs.UserCity,
      digits(cs.SecurityLevel),
      digits(cs.MinutesLeft),
      cs.GraphicsText,
      cs.UserPassword,
      drop::copiedBack(kept.userRecord, cs.UserRecord),
      digits(cs.MinutesUsed),
      kept.line10,
      kept.logonLine,
      cs.ConferenceList,
      drop::copiedBack(kept.filesToday, cs.FilesToday),
      drop::copiedBack(kept.dailyMaxKB, cs.DailyDownloadMaxKB),
      drop::copiedBack(kept.dailyKB, cs.DailyDownloadKB),
      kept.line16,
      cs.HomePhone,
      kept.lastCallLine,
      cs.ExpertMode,
      cs.Protocol,
      cs.LastScanDate,
      digits(cs.TimesOn),
      drop::copiedBack(kept.pageLength, cs.PageLength),
      kept.line24,
      digits(cs.Uploads),
      digits(cs.Downloads),
      kept.line27,
      kept.line28,
      cs.ComPortText,
      cs.BirthDate,
      cs.PortSpeed,
      kept.line32,
      kept.connectLine,
      kept.line34,
      digits(cs.NodeNumber),
      kept.line36,
  };
}

}  // namespace kv
