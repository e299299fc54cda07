#include "dropfiles/pcboard.h"

#include <algorithm>

#include "dropfiles/fields.h"
#include "pc/error.h"
#include "run/numbers.h"

namespace kv {
namespace {

// The record as given, cut or blank-filled to its length, so that a field
// read never runs past the end.
std::string sized(std::string_view r, size_t length) {
  std::string s(r.substr(0, length));
  s.resize(length, ' ');
  return s;
}

std::string text(const std::string& r, size_t off, size_t len) { return r.substr(off, len); }

// Boards on Linux pad fields with NULs where DOS boards wrote blanks; a
// field the door uses loses both at its ends.
bool padding(char c) { return c == ' ' || c == '\0'; }
std::string trimPadding(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && padding(s[b])) ++b;
  while (e > b && padding(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string nulsToBlanks(std::string s) {
  for (char& c : s)
    if (c == '\0') c = ' ';
  return s;
}

uint8_t byteAt(const std::string& r, size_t off) { return static_cast<uint8_t>(r[off]); }
int16_t int16At(const std::string& r, size_t off) {
  return static_cast<int16_t>(byteAt(r, off) | byteAt(r, off + 1) << 8);
}

void putInt16(std::string& r, size_t off, uint16_t v) {
  r[off] = static_cast<char>(v & 0xFF);
  r[off + 1] = static_cast<char>(v >> 8);
}
void putInt32(std::string& r, size_t off, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  putInt16(r, off, static_cast<uint16_t>(u & 0xFFFF));
  putInt16(r, off + 2, static_cast<uint16_t>(u >> 16));
}
// The low 16 bits of a wider number.
uint16_t low16(int64_t v) { return static_cast<uint16_t>(static_cast<uint64_t>(v) & 0xFFFF); }

// LSET: left-aligned, blank-filled, cut to the field.
void lset(std::string& r, size_t off, size_t len, std::string_view s) {
  std::string f(s.substr(0, len));
  f.resize(len, ' ');
  r.replace(off, len, f);
}

// flag2: "-1" for yes, " 0" for no (the number right-aligned in 2).
bool flagOn(const std::string& r, size_t off) { return text(r, off, 2) == "-1"; }
std::string flag2(int16_t v) {
  std::string d = digits(v);
  if (d.size() > 2) d.resize(2);
  return std::string(2 - d.size(), ' ') + d;
}

void putFlags(std::string& r, const CallerState& cs) {
  r.replace(0, 2, flag2(cs.DisplayOn));
  r.replace(2, 2, flag2(cs.PrinterOn));
  r.replace(4, 2, flag2(cs.PageBell));
  r.replace(6, 2, flag2(cs.CallerAlarm));
  lset(r, 8, 1, cs.SysopChar);
}

}  // namespace

std::string pcbSysPathBeside(const std::string& usersSysPath) {
  return left(usersSysPath, usersSysPath.size() >= 9 ? usersSysPath.size() - 9 : 0) + "PCBOARD.SYS";
}

std::string pcbDatPathFor(const std::string& pcbSysPath) {
  const std::string p = trim(pcbSysPath);
  return left(p, p.size() >= 3 ? p.size() - 3 : 0) + "DAT";
}

void parsePcbSys(std::string_view raw, DropKind kind, CallerState& cs) {
  const std::string r = sized(raw, PcbSysRecordBytes);
  cs.BaudRate = upper(trimPadding(text(r, 18, 5)));
  cs.PortSpeed = trimPadding(text(r, 13, 5));
  cs.DisplayOn = flagOn(r, 0) ? -1 : 0;
  cs.PrinterOn = flagOn(r, 2) ? -1 : 0;
  cs.PageBell = flagOn(r, 4) ? -1 : 0;
  cs.CallerAlarm = flagOn(r, 6) ? -1 : 0;
  cs.SysopChar = text(r, 8, 1);
  cs.ErrorCorrected = flagOn(r, 9) ? 1 : 0;
  const bool graphics = text(r, 11, 1) == "Y";
  cs.GraphicsText = graphics ? "Y" : "N";
  cs.AnsiMode = graphics ? -1 : 0;
  cs.UserRecord = int16At(r, 23);
  cs.FirstName = trimPadding(text(r, 25, 15));
  if (kind == DropKind::PcbSys) cs.UserPassword = trimPadding(text(r, 40, 12));
  cs.LogonMinute = int16At(r, 52);
  if (kind == DropKind::PcbSys) cs.MinutesUsed = int16At(r, 54);
  cs.LogonTime = text(r, 56, 5);
  cs.DownloadBytesAllowed = int32_t{int16At(r, 63)} * 1024;
  cs.Conference = text(r, 65, 1);
  if (kind == DropKind::PcbSys) cs.UserName = trimPadding(text(r, 84, 25));
  cs.StartMinutesLeft = int16At(r, 109);
  cs.NodeNumber = byteAt(r, 111);
  cs.ComPort = drop::toInt16Text(text(r, 125, 1));
}

void parsePcbDat(const std::vector<std::string>& lines, CallerState& cs) {
  if (lines.size() < PcbDatLineCount)
    throw pc::DosError(pc::err::InputPastEnd, "PCBOARD.DAT has fewer than 90 lines");
  cs.UsersFilePath = lines[28];
  cs.CallerLogPath = lines[29];
}

void parseUsers(std::string_view raw, DropKind kind, CallerState& cs) {
  const std::string r = sized(raw, UsersRecordBytes);
  if (kind == DropKind::PcbSys) {
    cs.UserCity = trimPadding(text(r, 25, 24));
    cs.DataPhone = trimPadding(text(r, 61, 13));
    cs.HomePhone = trimPadding(text(r, 74, 13));
  }
  // yymmdd becomes mm-dd-yy.
  const std::string last = trimPadding(text(r, 87, 6));
  cs.LastCallDate = mid(last, 3, 2) + "-" + mid(last, 5, 2) + "-" + mid(last, 1, 2);
  if (kind == DropKind::PcbSys) {
    cs.ExpertMode = text(r, 98, 1);
    cs.Protocol = text(r, 99, 1);
  }
  cs.LastScanDate = text(r, 101, 6);
  if (kind == DropKind::PcbSys) {
    cs.SecurityLevel = byteAt(r, 107);
    cs.TimesOn = int16At(r, 108);
    cs.PageLength = byteAt(r, 110);
    cs.Uploads = int16At(r, 111);
    cs.Downloads = int16At(r, 113);
    cs.UserComment = text(r, 123, 30);
  }
  cs.ExpireDate = text(r, 185, 6);
}

void parseUsersSys(std::string_view raw, CallerState& cs) {
  const std::string r = sized(raw, UsersSysRecordBytes);
  cs.UserName = trim(nulsToBlanks(text(r, 40, 26)));
  cs.UserCity = trim(nulsToBlanks(text(r, 66, 25)));
  cs.UserPassword = trim(nulsToBlanks(text(r, 91, 13)));
  cs.DataPhone = trimPadding(text(r, 104, 14));
  cs.HomePhone = trimPadding(text(r, 118, 14));
  cs.ExpertMode = byteAt(r, 140) == 1 ? "Y" : "N";
  cs.Protocol = text(r, 141, 1);
  cs.SecurityLevel = int16At(r, 145);
  cs.TimesOn = int16At(r, 147);
  cs.PageLength = byteAt(r, 149);
  cs.Uploads = int16At(r, 150);
  cs.Downloads = int16At(r, 152);
  cs.UserComment = trim(nulsToBlanks(text(r, 158, 31)));
  cs.MessagesLeft = int16At(r, 254);  // the low 16 bits of the board's 32
}

std::string serialisePcbSys(const CallerState& cs, std::string_view asRead) {
  const bool logoff = cs.LogoffRequested == 1;
  // A caller who logs off leaves the node free: nothing of the call survives.
  std::string r = logoff ? std::string(PcbSysRecordBytes, ' ') : sized(asRead, PcbSysRecordBytes);
  putFlags(r, cs);
  if (logoff) return r;
  lset(r, 11, 1, cs.GraphicsText);
  putInt16(r, 54, low16(cs.MinutesUsed));
  putInt16(r, 63, low16(checked16(cs.DownloadBytesAllowed / 1024)));
  putInt16(r, 109, low16(cs.MinutesLeft));
  if (isKind(cs.DropFileType, DropKind::PcbSys)) lset(r, 80, 4, trim(text(r, 80, 4)));
  return r;
}

std::string callerLogName(const CallerState& cs) {
  return cs.CallerLogPath + (cs.NodeNumber > 0 ? digits(cs.NodeNumber) : "");
}

std::vector<std::string> callerLogRecords(const CallerState& cs, const pc::LocalTime& now) {
  auto record = [](std::string line) {
    line.resize(CallerLogRecordBytes - 2, ' ');
    return line + "\r\n";
  };
  return {
      record("      Logged off from (" + cs.DoorName + ")"),
      record("      Minutes Used:" + str(cs.MinutesUsed)),
      record(drop::shortDate(now) + " (" + drop::hourMinute(now) + ") (" + digits(cs.NodeNumber) +
             ") " + trim(cs.UserName) + " Off Normally"),
      record(std::string(CallerLogRecordBytes - 2, '*')),
  };
}

uint16_t boardDateNumber(const pc::LocalTime& t) {
  static constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
  const int64_t n = int64_t{t.year - 1900} * 36525 / 100 + t.day + before[month - 1];
  return low16(n);
}

std::string serialiseUsersSys(const CallerState& cs, std::string_view asRead,
                              const pc::LocalTime& now) {
  const bool logoff = cs.LogoffRequested == 1;
  const std::string read = sized(asRead, UsersSysRecordBytes);
  std::string r = read;
  if (cs.PageLength < 0 || cs.PageLength > 255)
    throw pc::DosError(pc::err::IllegalFunctionCall,
                       "USERS.SYS page length " + digits(cs.PageLength) + " is not a byte");
  r[39] = 1;
  if (logoff) putInt16(r, 132, boardDateNumber(now));
  lset(r, 134, 6, drop::hourMinute(now) + " ");
  lset(r, 141, 1, cs.Protocol);
  putInt16(r, 145, low16(cs.SecurityLevel));
  r[149] = static_cast<char>(cs.PageLength);
  putInt16(r, 150, low16(cs.Uploads));
  putInt16(r, 152, low16(cs.Downloads));
  // Minutes used today: the board's count, the sysop's adjustment, and on a
  // log-off the call's minutes since the logon (the module programs among
  // them: it is the clock's count); on a return the board counts the call
  // itself. Never below the board's count: the minutes of earlier runs are
  // in MinutesUsed already, and are not the board's to give back.
  const int64_t board = int16At(read, 220);
  const int64_t usedToday =
      std::max(board, board + cs.TimeAdjust + (logoff ? int64_t{cs.MinutesUsed} : 0));
  putInt16(r, 220, low16(checked16(usedToday)));
  // Offsets 250 and 254 are 32 bits wide; the door holds only 16 of them. The
  // board's whole number goes back unless the door changed the value.
  if (cs.MessagesLeft != int16At(read, 254)) putInt32(r, 254, cs.MessagesLeft);
  return r;
}

}  // namespace kv
