/*
 * Turns the 52 lines of a DOOR.SYS into caller state and, at the door end, back into 52 lines.
 * Parsing checks the count, then deals the lines out by their number, counted from 1, between
 * CallerState and DoorSysKept, which carries what only the write-back needs. Serialising lists one
 * value per line in the same order. Position alone ties the two together, so a line moved in one
 * must move in the other.
 */
#include "getsys/doorsys.h"

#include "door/numbers.h"
#include "getsys/fields.h"
#include "pc/error.h"

namespace kv {

void parseDoorSys(const std::vector<std::string>& raw, CallerState& cs, DoorSysKept& kept) {
  // Tested before the first assignment, so a short list leaves cs and kept as they were.
  if (raw.size() < DoorSysLineCount)
    throw pc::DosError(pc::err::InputPastEnd, "DOOR.SYS has fewer than 52 lines");
  const auto l = drop::take(raw, DoorSysLineCount, true);
  auto line = [&](size_t n) -> const std::string& { return drop::at(l, n); };

  // Line 2 first, so that a port line that names no port makes the caller local.
  kept.speedLine = line(2);
  cs.BaudRate = line(2);
  cs.ComPortText = line(1);
  // The match is exact: "COM2:" gives 2, while "COM5:", "COM0:" or "com1:" leave 0 and so turn
  // BaudRate into LOCAL. ComPortText still holds the text as read for the write-back.
  cs.ComPort = 0;
  for (int16_t p = 1; p <= 4; ++p)
    if (line(1) == "COM" + std::to_string(p) + ":") cs.ComPort = p;
  if (cs.ComPort == 0) cs.BaudRate = "LOCAL";

  kept.parity = drop::keptNumber(line(3));
  cs.NodeNumber = drop::int16At(l, 4);
  cs.PortSpeed = line(5);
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
  cs.PageLength = drop::int16At(l, 21);
  cs.ExpertMode = line(22);
  cs.ConferenceList = line(23);
  cs.Conference = line(24);
  cs.ExpireDate = line(25);
  cs.UserRecord = drop::int16At(l, 26);
  cs.Protocol = line(27);
  cs.Uploads = drop::int32At(l, 28);
  cs.Downloads = drop::int32At(l, 29);
  cs.DailyDownloadKB = drop::int32At(l, 30);
  cs.DailyDownloadMaxKB = drop::int32At(l, 31);
  cs.BirthDate = line(32);
  kept.mainDir = line(33);
  kept.genDir = line(34);
  kept.sysopName = line(35);
  cs.UserAlias = line(36);
  kept.eventTime = line(37);
  // On is 1 here, not -1 as in the toggles, and the serialiser tests for each accordingly.
  // Anything but an exact "Y" counts as off.
  cs.ErrorCorrected = line(38) == "Y" ? 1 : 0;
  cs.AnsiSupportText = line(39);
  cs.LockingText = line(40);
  kept.defaultColour = drop::keptNumber(line(41));
  kept.timeCredits = drop::keptNumber(line(42));
  cs.LastScanDate = line(43);
  cs.LogonTime = line(44);
  cs.LogonMinute = drop::minuteOfText(line(44));
  kept.lastCallTime = line(45);
  kept.maxFilesDaily = drop::keptNumber(line(46));
  cs.FilesToday = drop::int32At(l, 47);
  cs.UploadKB = drop::int32At(l, 48);
  cs.DownloadKB = drop::int32At(l, 49);
  cs.UserComment = line(50);
  kept.doorsOpened = drop::keptNumber(line(51));
  cs.MessagesLeft = drop::int16At(l, 52);
}

std::vector<std::string> serialiseDoorSys(const CallerState& cs, const DoorSysKept& kept) {
  return {
      cs.ComPortText,
      kept.speedLine,
      digits(kept.parity),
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
      digits(cs.PageLength),
      cs.ExpertMode,
      cs.ConferenceList,
      ltrim(cs.Conference),
      cs.ExpireDate,
      digits(cs.UserRecord),
      cs.Protocol,
      digits(cs.Uploads),
      digits(cs.Downloads),
      digits(cs.DailyDownloadKB),
      digits(cs.DailyDownloadMaxKB),
      cs.BirthDate,
      kept.mainDir,
      kept.genDir,
      kept.sysopName,
      cs.UserAlias,
      kept.eventTime,
      drop::yesNo(cs.ErrorCorrected == 1),
      cs.AnsiSupportText,
      cs.LockingText,
      digits(kept.defaultColour),
      digits(kept.timeCredits),
      cs.LastScanDate,
      cs.LogonTime,
      kept.lastCallTime,
      digits(kept.maxFilesDaily),
      digits(cs.FilesToday),
      digits(cs.UploadKB),
      digits(cs.DownloadKB),
      cs.UserComment,
      digits(kept.doorsOpened),
      digits(cs.MessagesLeft),
  };
}

}  // namespace kv
