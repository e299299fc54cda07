// PCBOARD.SYS (kind 1) and USERS.SYS (kind 2): the board's node record, the
// two lines of PCBOARD.DAT the door needs, the caller's USERS record, the
// USERS.SYS block and the caller log. Pure functions: record bytes in, caller
// state out; caller state and the record as read in, record bytes out. The
// file work is in GETPCBSYS / GETUSERSSYS and PUTPCBSYS / PUTUSERSSYS.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/clock.h"
#include "run/callerstate.h"
#include "run/dropkind.h"

namespace kv {

inline constexpr int PcbSysRecordBytes = 128;
inline constexpr int UsersRecordBytes = 400;
inline constexpr int UsersSysRecordBytes = 258;
inline constexpr int CallerLogRecordBytes = 64;
inline constexpr size_t PcbDatLineCount = 90;

// Kind 2 takes PCBOARD.SYS from the directory of USERS.SYS: the last 9
// characters of the path replaced.
std::string pcbSysPathBeside(const std::string& usersSysPath);
// PCBOARD.DAT beside PCBOARD.SYS when PCBDAT is not set: the path trimmed,
// its last three characters replaced by "DAT".
std::string pcbDatPathFor(const std::string& pcbSysPath);

// PCBOARD.SYS record 1 (its first 128 bytes) into the caller state; `kind`
// is PcbSys or UsersSys (kind 2 takes the caller's name, password and minutes used from
// USERS.SYS instead). An empty BaudRate afterwards means no connect speed.
void parsePcbSys(std::string_view record, DropKind kind, CallerState& cs);
// UsersFilePath and CallerLogPath from PCBOARD.DAT lines 29 and 30 (fewer
// than 90 lines is Input Past End, 62).
void parsePcbDat(const std::vector<std::string>& lines, CallerState& cs);
// The caller's USERS record (400 bytes); kind 2 takes only the three dates.
void parseUsers(std::string_view record, DropKind kind, CallerState& cs);
// USERS.SYS record 1 (258 bytes).
void parseUsersSys(std::string_view record, CallerState& cs);

// PCBOARD.SYS record 1 at the door end: on a log-off a fresh record of the
// four flags and the sysop character, blank from offset 9; otherwise the
// record as read with the fields the door changes.
std::string serialisePcbSys(const CallerState& cs, std::string_view asRead);

// The caller log's name: CallerLogPath, with the node number appended when
// it is above 0.
std::string callerLogName(const CallerState& cs);
// The four 64-byte records of a log-off: 62 characters and CR LF each.
std::vector<std::string> callerLogRecords(const CallerState& cs, const pc::LocalTime& now);

// The board's day number: days since the end of 1899 counted the board's
// way (365.25 days a year, no leap day inside the year), low 16 bits.
uint16_t boardDateNumber(const pc::LocalTime& t);

// USERS.SYS record 1 at the door end (both ends; the date only on a log-off).
// A PageLength outside 0 to 255 is Illegal Function Call (5).
std::string serialiseUsersSys(const CallerState& cs, std::string_view asRead,
                              const pc::LocalTime& now);

}  // namespace kv
