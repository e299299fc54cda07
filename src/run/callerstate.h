// Everything the door knows about the caller and the current run.
// Every reader fills these, every writer copies them back; names and widths
// are the door's own. Toggles are -1 on / 0 off, switches 1 on / 0 off.
#pragma once
#include <cstdint>
#include <string>

#include "pc/clock.h"

namespace kv {

struct CallerState {
  // Door run and configuration
  std::string DropFilePath;
  int16_t DropFileType = 0;  // the number of a DropKind (run/dropkind.h)
  std::string BoardName;
  std::string DoorName;
  std::string DoorVersion;
  std::string LogActivity;
  std::string LineEnd;
  int16_t LogoffRequested = 0;  // switch
  std::string PcbDatPath;
  std::string UsersFilePath;
  std::string CallerLogPath;

  // Caller identity and account
  std::string UserName;
  std::string FirstName;
  std::string LastName;
  std::string UserAlias;
  std::string UserCity;
  std::string HomePhone;
  std::string DataPhone;
  std::string UserPassword;
  std::string BirthDate;
  int16_t UserRecord = 0;
  int32_t SecurityLevel = 0;
  int16_t TimesOn = 0;
  std::string LastCallDate;
  std::string LastScanDate;
  std::string ExpireDate;
  std::string ExpertMode;
  std::string Protocol;
  int16_t PageLength = 0;
  std::string UserComment;
  std::string Conference;
  std::string ConferenceList;
  std::string AnsiSupportText;
  std::string LockingText;

  // Caller statistics
  int32_t Uploads = 0;
  int32_t Downloads = 0;
  int32_t UploadKB = 0;
  int32_t DownloadKB = 0;
  int32_t DailyDownloadKB = 0;
  int32_t DailyDownloadMaxKB = 0;
  int32_t FilesToday = 0;
  int16_t MessagesLeft = 0;
  int32_t DownloadBytesAllowed = 0;

  // Line and terminal
  int16_t ComPort = 0;
  std::string ComPortText;
  int16_t IrqNumber = 0;
  std::string BaudRate;
  std::string PortSpeed;
  int16_t NodeNumber = 0;
  int16_t LocalMode = 0;  // switch
  int16_t ErrorCorrected = 0;
  std::string GraphicsText;
  int16_t AnsiMode = 0;      // toggle
  int16_t AnsiDetected = 0;  // toggle

  // Sysop toggles
  int16_t DisplayOn = 0;    // toggle
  int16_t PrinterOn = 0;    // toggle
  int16_t PageBell = 0;     // toggle
  int16_t CallerAlarm = 0;  // toggle
  std::string SysopChar;

  // Time budget
  int16_t StartMinutesLeft = 0;
  int16_t MinutesLeft = 0;
  int16_t MinutesUsed = 0;
  int16_t LogonMinute = 0;
  std::string LogonTime;
  int16_t DoorStartMinute = 0;
  int16_t NowMinute = 0;
  int16_t DoorMinutes = 0;
  int16_t TimeAdjust = 0;
  int16_t PriorMinutesUsed = 0;
  int16_t KeyTimeout = 0;
  int32_t LastKeySecond = 0;

  // Input and screen tracking
  std::string InputLine;
  int16_t CursorRow = 0;
  int16_t CursorCol = 0;
  int16_t LastKeyCode = 0;
  int16_t StatusRedraw = 0;  // switch
  int16_t ChatActive = 0;    // switch
  int16_t SkipNewLine = 0;   // switch
};

// The normalisation right after the reader ran: FirstName from UserName,
// LocalMode from BaudRate.
void normaliseAfterReading(CallerState& s);

// The time bookkeeping STATUSLINE performs, for the given clock time.
void timeBookkeeping(CallerState& s, int hour, int minute);

// Whole minutes of the clock as it reads (date and time of day) since
// 01-01-1970: the minutes between two readings, across midnight and days.
int64_t wallMinute(const pc::LocalTime& t);
// The wall minute DoorStartMinute stands for, from a reading taken less than
// a day after the door started.
int64_t doorStartWallMinute(const CallerState& s, const pc::LocalTime& now);
// Minutes from one wall minute to a later one, as the caller is charged
// them: never negative (a clock set back), at most what an int16 holds.
int16_t minutesBetween(int64_t from, int64_t to);

}  // namespace kv
