#include "dropfiles/sfdoors.h"

#include <limits>

#include "dropfiles/fields.h"
#include "run/numbers.h"

namespace kv {
namespace {

// Line 16 goes back less the minutes of earlier runs (as read when there
// were none); held at the limit rather than wrapping when a board wrote a
// value at the edge of 64 bits.
std::string line16Back(const std::string& asRead, int16_t prior) {
  // Returned as text, not passed through a number, so its spelling survives when there is nothing
  // to subtract.
  if (prior == 0) return asRead;
  int64_t r;
  // The sign of prior picks the limit: subtracting a positive one can only overflow downwards, a
  // negative one only upwards. Ordinarily "100" less 15 goes back as 85.
  if (__builtin_sub_overflow(drop::keptNumber(asRead), int64_t{prior}, &r))
    r = prior > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return digits(r);
}

}  // namespace

void parseSfDoors(const std::vector<std::string>& raw, const pc::LocalTime& now, CallerState& cs,
                  SfDoorsKept& kept) {
  cs.DisplayOn = -1;
  cs.LastCallDate = drop::shortDate(now);
  cs.LogonTime = drop::hourMinute(now);
  cs.LogonMinute = static_cast<int16_t>(now.hour * 60 + now.minute);
  cs.TimesOn = 1;

  const auto l = drop::take(raw, SfDoorsLineCount, true);
  auto line = [&](size_t n) -> const std::string& { return drop::at(l, n); };

  cs.UserRecord = drop::copiedInt16(l, 1, kept.userRecord);
  cs.UserName = line(2);
  cs.UserPassword = line(3);
  cs.FirstName = line(4);
  // Zero or non-numeric text becomes "LOCAL", which the writer turns back into "0".
  cs.BaudRate = val(line(5)) != 0 ? line(5) : "LOCAL";
  cs.ComPort = drop::int16At(l, 6);
  cs.StartMinutesLeft = drop::int16At(l, 7);
  kept.line8 = line(8);
  kept.line9 = line(9);
  kept.line10 = line(10);
  // Any other text leaves both flags as they were; the line itself goes back as read, whatever the
  // flags become.
  if (upper(line(10)) == "TRUE") {
    cs.AnsiDetected = -1;
    cs.AnsiMode = -1;
  }
  cs.SecurityLevel = drop::int32At(l, 11);
  cs.Uploads = drop::int32At(l, 12);
  cs.Downloads = drop::int32At(l, 13);
  kept.line14 = line(14);
  // The logon time is shown, so its line keeps the 32-bit rule. It replaces
  // LogonTime only: the minutes used still count from the door's start.
  const int32_t logonSecond = drop::int32At(l, 15);
  kept.logonLine = line(15);
  // Neither part is padded: 32700 seconds gives "9:5".
  cs.LogonTime = std::to_string(logonSecond / 3600) + ":" + std::to_string(logonSecond % 3600 / 60);
  kept.line16 = line(16);
  kept.line17 = line(17);
  kept.line18 = line(18);
  kept.line19 = line(19);
  kept.line20 = line(20);
  if (upper(line(21)) == "TRUE") cs.ErrorCorrected = 1;
  kept.line22 = line(22);
  kept.line23 = line(23);
  cs.NodeNumber = drop::int16At(l, 24);
  kept.line25 = line(25);
  cs.FilesToday = drop::copiedInt32(l, 26, kept.filesToday);
  cs.DailyDownloadKB = drop::copiedInt32(l, 28, kept.dailyKB);
  cs.UploadKB = drop::copiedInt32(l, 29, kept.uploadKB);
  cs.DownloadKB = drop::copiedInt32(l, 30, kept.downloadKB);
  cs.HomePhone = line(31);
  cs.UserCity = line(32);
}

std::vector<std::string> serialiseSfDoors(const CallerState& cs, const SfDoorsKept& kept) {
  return {
      drop::copiedBack(kept.userRecord, cs.UserRecord),
      cs.UserName,
      cs.UserPassword,
      cs.FirstName,
      cs.BaudRate == "LOCAL" ? std::string("0") : cs.BaudRate,
      digits(cs.ComPort),
      digits(cs.MinutesLeft),
      kept.line8,
      kept.line9,
      kept.line10,
      digits(cs.SecurityLevel),
      digits(cs.Uploads),
      digits(cs.Downloads),
      kept.line14,
      kept.logonLine,
      line16Back(kept.line16, cs.PriorMinutesUsed),
      kept.line17,
      kept.line18,
      kept.line19,
      kept.line20,
      cs.ErrorCorrected == 1 ? "TRUE" : "FALSE",
      kept.line22,
      kept.line23,
      digits(cs.NodeNumber),
      kept.line25,
      drop::copiedBack(kept.filesToday, cs.FilesToday),
      "0",
      drop::copiedBack(kept.dailyKB, cs.DailyDownloadKB),
      drop::copiedBack(kept.uploadKB, cs.UploadKB),
      drop::copiedBack(kept.downloadKB, cs.DownloadKB),
      cs.HomePhone,
      cs.UserCity,
  };
}

}  // namespace kv
