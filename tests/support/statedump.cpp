/*
 * Turns a caller state into a list of escaped "Name=value" lines. A full dump joins that list; a
 * dump of changes builds it for two states and keeps the lines that differ. Both rest on one field
 * list, so their names, order and escaping agree.
 */
#include "support/statedump.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace kvtest {
namespace {

// Bytes are read as unsigned char because a plain char may be signed: 0xB3 would then widen to a
// negative int and print as more than two hex digits. A carriage return, 13, comes out as \x0D.
std::string shown(const std::string& v) {
  std::string out;
  for (unsigned char c : v) {
    // The backslash is escaped as well, so a value that really holds the characters \x0D gives
    // \x5Cx0D and cannot be mistaken for a carriage return.
    if (c < 32 || c > 126 || c == '\\') {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
// Integer fields of narrower types widen to this overload.
std::string shown(int64_t v) { return std::to_string(v); }

std::vector<std::string> lines(const kv::CallerState& s) {
  std::vector<std::string> out;
// The name is made from the same token as the member access, so label and value cannot drift
// apart. The macro brings its own semicolon. A new field shows up in neither dump until it is
// added to this list, and its place here sets its place in golden files.
#define KV_FIELD(name) out.push_back(#name "=" + shown(s.name));
  KV_FIELD(DropFilePath)
  KV_FIELD(DropFileType)
  KV_FIELD(BoardName)
  KV_FIELD(DoorName)
  KV_FIELD(DoorVersion)
  KV_FIELD(LogActivity)
  KV_FIELD(LineEnd)
  KV_FIELD(LogoffRequested)
  KV_FIELD(PcbDatPath)
  KV_FIELD(UsersFilePath)
  KV_FIELD(CallerLogPath)
  KV_FIELD(UserName)
  KV_FIELD(FirstName)
  KV_FIELD(LastName)
  KV_FIELD(UserAlias)
  KV_FIELD(UserCity)
  KV_FIELD(HomePhone)
  KV_FIELD(DataPhone)
  KV_FIELD(UserPassword)
  KV_FIELD(BirthDate)
  KV_FIELD(UserRecord)
  KV_FIELD(SecurityLevel)
  KV_FIELD(TimesOn)
  KV_FIELD(LastCallDate)
  KV_FIELD(LastScanDate)
  KV_FIELD(ExpireDate)
  KV_FIELD(ExpertMode)
  KV_FIELD(Protocol)
  KV_FIELD(PageLength)
  KV_FIELD(UserComment)
  KV_FIELD(Conference)
  KV_FIELD(ConferenceList)
  KV_FIELD(AnsiSupportText)
  KV_FIELD(LockingText)
  KV_FIELD(Uploads)
  KV_FIELD(Downloads)
  KV_FIELD(UploadKB)
  KV_FIELD(DownloadKB)
  KV_FIELD(DailyDownloadKB)
  KV_FIELD(DailyDownloadMaxKB)
  KV_FIELD(FilesToday)
  KV_FIELD(MessagesLeft)
  KV_FIELD(DownloadBytesAllowed)
  KV_FIELD(ComPort)
  KV_FIELD(ComPortText)
  KV_FIELD(IrqNumber)
  KV_FIELD(BaudRate)
  KV_FIELD(PortSpeed)
  KV_FIELD(NodeNumber)
  KV_FIELD(LocalMode)
  KV_FIELD(ErrorCorrected)
  KV_FIELD(GraphicsText)
  KV_FIELD(AnsiMode)
  KV_FIELD(AnsiDetected)
  KV_FIELD(DisplayOn)
  KV_FIELD(PrinterOn)
  KV_FIELD(PageBell)
  KV_FIELD(CallerAlarm)
  KV_FIELD(SysopChar)
  KV_FIELD(StartMinutesLeft)
  KV_FIELD(MinutesLeft)
  KV_FIELD(MinutesUsed)
  KV_FIELD(LogonMinute)
  KV_FIELD(LogonTime)
  KV_FIELD(DoorStartMinute)
  KV_FIELD(NowMinute)
  KV_FIELD(DoorMinutes)
  KV_FIELD(TimeAdjust)
  KV_FIELD(PriorMinutesUsed)
  KV_FIELD(KeyTimeout)
  KV_FIELD(LastKeySecond)
  KV_FIELD(InputLine)
  KV_FIELD(CursorRow)
  KV_FIELD(CursorCol)
  KV_FIELD(LastKeyCode)
  KV_FIELD(StatusRedraw)
  KV_FIELD(ChatActive)
  KV_FIELD(SkipNewLine)
#undef KV_FIELD
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& l : v) out += l + "\n";
  return out;
}

}  // namespace

std::string dumpCallerState(const kv::CallerState& s) { return joined(lines(s)); }

std::string dumpChanges(const kv::CallerState& before, const kv::CallerState& after) {
  // lines() adds its fields without conditions, so both lists have the same length and index i is
  // the same field in each. Equal states give an empty string.
  auto a = lines(before), b = lines(after);
  std::vector<std::string> changed;
  for (size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) changed.push_back(b[i]);
  return joined(changed);
}

}  // namespace kvtest
