/*
 * Carries the 52 lines of DOOR.SYS into the caller state and back again. Values the door works
 * with go to CallerState, while lines it only passes through stay as text in DoorSysKept. Writing
 * draws on both, so the pair filled by one parseDoorSys call belongs together until
 * serialiseDoorSys has run. Numbers read through a copied... helper also leave something in
 * DoorSysKept, which copiedBack is given along with the current value.
 */
#include "dropfiles/doorsys.h"

#include "dropfiles/fields.h"
#include "pc/error.h"
#include "run/numbers.h"

namespace kv {

void parseDoorSys(const std::vector<std::string>& raw, CallerState& cs, DoorSysKept& kept) {
  // The length is checked before anything is stored, so a short file leaves cs and kept untouched.
  // The other formats here take missing lines as empty instead.
  if (raw.size() < DoorSysLineCount)
    throw pc::DosError(pc::err::InputPastEnd, "DOOR.SYS has fewer than 52 lines");
  const auto l = drop::take(raw, DoorSysLineCount, true);
  auto line = [&](size_t n) -> const std::string& { return drop::at(l, n); };

  // Line 2 first, so that a port line that names no port makes the caller local.
  kept.speedLine = line(2);
  cs.BaudRate = line(2);
  cs.ComPortText = line(1);
  cs.ComPort = drop::comPortOf(line(1));
  if (cs.ComPort == 0) cs.BaudRate = "LOCAL";

  kept.parity = line(3);
  cs.NodeNumber = drop::int16At(l, 4);
  cs.PortSpeed = line(5);
  // On is -1 for these four: serialiseDoorSys compares them with exactly that value, so code that
  // switches one on must store -1 and not 1.
  cs.DisplayOn = drop::toggleOf(line(6), "Y");
  cs.PrinterOn = drop::toggleOf(line(7), "Y");
  cs.PageBell = drop::toggleOf(line(8), "Y");
  cs.CallerAlarm = drop::toggleOf(line(9), "Y");
  cs.UserName = line(10);
  cs.UserCity = line(11);
  cs.HomePhone = line(12);
  cs.DataPhone = line(13);
  cs.UserPassword = line(14);
  cs.SecurityLevel = drop::int32At(l, 15);
  cs.TimesOn = drop::int16At(l, 16);
  // Rebuilt from its own characters, digits or not: 03/15/94 -> 03-15-94.
  cs.LastCallDate = mid(line(17), 1, 2) + "-" + mid(line(17), 4, 2) + "-" + right(line(17), 2);
  kept.secondsLeft = line(18);
  cs.StartMinutesLeft = drop::int16At(l, 19);
  cs.GraphicsText = line(20);
  cs.AnsiMode = drop::toggleOf(line(20), "GR");
  cs.PageLength = drop::copiedInt16(l, 21, kept.pageLength);
  cs.ExpertMode = line(22);
  cs.ConferenceList = line(23);
  cs.Conference = line(24);
  cs.ExpireDate = line(25);
  cs.UserRecord = drop::copiedInt16(l, 26, kept.userRecord);
  cs.Protocol = line(27);
  cs.Uploads = drop::int32At(l, 28);
  cs.Downloads = drop::int32At(l, 29);
  cs.DailyDownloadKB = drop::copiedInt32(l, 30, kept.dailyKB);
  cs.DailyDownloadMaxKB = drop::copiedInt32(l, 31, kept.dailyMaxKB);
  cs.BirthDate = line(32);
  kept.mainDir = line(33);
  kept.genDir = line(34);
  kept.sysopName = line(35);
  cs.UserAlias = line(36);
  kept.eventTime = line(37);
  // On is 1 here, unlike the toggles above, and the writing side tests for 1.
  cs.ErrorCorrected = line(38) == "Y" ? 1 : 0;
  cs.AnsiSupportText = line(39);
  cs.LockingText = line(40);
  kept.defaultColour = line(41);
  kept.timeCredits = line(42);
  cs.LastScanDate = line(43);
  cs.LogonTime = line(44);
  // timeBookkeeping subtracts this from hour * 60 + minute, so it has to count from midnight:
  // logon at 18:40 is 1120, and at 19:05 (1145) the caller has used 25 minutes.
  cs.LogonMinute = drop::minuteOfText(line(44));
  kept.lastCallTime = line(45);
  kept.maxFilesDaily = line(46);
  cs.FilesToday = drop::copiedInt32(l, 47, kept.filesToday);
  cs.UploadKB = drop::copiedInt32(l, 48, kept.uploadKB);
  cs.DownloadKB = drop::copiedInt32(l, 49, kept.downloadKB);
  cs.UserComment = line(50);
  kept.doorsOpened = line(51);
  cs.MessagesLeft = drop::copiedInt16(l, 52, kept.messagesLeft);
}

std::vector<std::string> serialiseDoorSys(const CallerState& cs, const DoorSysKept& kept) {
  return {
      cs.ComPortText,
      kept.speedLine,
      kept.parity,
      digits(cs.NodeNumber),
      cs.PortSpeed,
      drop::yesNo(cs.DisplayOn == -1),
      drop::yesNo(cs.PrinterOn == -1),
      drop::yesNo(cs.PageBell == -1),
      drop::yesNo(cs.CallerAlarm == -1),
      cs.UserName,
      cs.UserCity,
      cs.HomePhone,
      cs.DataPhone,
      cs.UserPassword,
      digits(cs.SecurityLevel),
      digits(cs.TimesOn),
      cs.LastCallDate,
      kept.secondsLeft,
      digits(cs.MinutesLeft),
      cs.GraphicsText,
      drop::copiedBack(kept.pageLength, cs.PageLength),
      cs.ExpertMode,
      cs.ConferenceList,
      ltrim(cs.Conference),
      cs.ExpireDate,
      drop::copiedBack(kept.userRecord, cs.UserRecord),
      cs.Protocol,
      digits(cs.Uploads),
      digits(cs.Downloads),
      drop::copiedBack(kept.dailyKB, cs.DailyDownloadKB),
      drop::copiedBack(kept.dailyMaxKB, cs.DailyDownloadMaxKB),
      cs.BirthDate,
      kept.mainDir,
      kept.genDir,
      kept.sysopName,
      cs.UserAlias,
      kept.eventTime,
      drop::yesNo(cs.ErrorCorrected == 1),
      cs.AnsiSupportText,
      cs.LockingText,
      kept.defaultColour,
      kept.timeCredits,
      cs.LastScanDate,
      cs.LogonTime,
      kept.lastCallTime,
      kept.maxFilesDaily,
      drop::copiedBack(kept.filesToday, cs.FilesToday),
      drop::copiedBack(kept.uploadKB, cs.UploadKB),
      drop::copiedBack(kept.downloadKB, cs.DownloadKB),
      cs.UserComment,
      kept.doorsOpened,
      drop::copiedBack(kept.messagesLeft, cs.MessagesLeft),
  };
}

}  // namespace kv
