// What the drop-file readers keep for the writers: the values a format reads
// only to write them back unchanged, and the record buffers of the record
// formats. Each format's own file says which of these it uses and how.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kv {

// A number the door only copies back: its line as read (after the format's
// trimming) and the value it gave the caller-state variable (0 when it does
// not fit the variable's type: a value the door never uses never stops it).
// The line goes back as it came while the variable still holds that value.
struct CopiedNumber {
  std::string text;
  int64_t value = 0;
};

// The lines the door does not use, held for the write-back. Numbers among
// them are kept as text: they go back as the board wrote them.
struct CallInfoKept {
  std::string speedLine;  // 2 as read: written back when BaudRate has no speed code
  std::string line10;
  std::string logonLine;  // 11: the logon time leads it
  std::string line16;
  std::string lastCallLine;  // 18: the last call's date leads it
  std::string line24;
  std::string line27;
  std::string line28;       // "LOCAL" here makes the caller local
  std::string line32;       // 32 to 36 are optional: empty when the board left them out
  std::string connectLine;  // 33: "MNP" in it means an error-corrected line
  std::string line34;
  std::string line36;
  // Caller-state numbers the door only copies back.
  CopiedNumber userRecord;  // 8
  CopiedNumber filesToday;  // 13
  CopiedNumber dailyMaxKB;  // 14
  CopiedNumber dailyKB;     // 15
  CopiedNumber pageLength;  // 23
};

// The lines the door does not use, held for the write-back. The numbers are
// held as text: boards write values there that do not fit 16 bits (line 46
// is 32768 from more than one board), an unused value must never stop the
// door, and the board gets its line back as it wrote it.
struct DoorSysKept {
  std::string speedLine;      // 2: the connect speed as the board wrote it
  std::string parity;         // 3
  std::string secondsLeft;    // 18
  std::string mainDir;        // 33
  std::string genDir;         // 34
  std::string sysopName;      // 35
  std::string eventTime;      // 37
  std::string defaultColour;  // 41
  std::string timeCredits;    // 42
  std::string lastCallTime;   // 45
  std::string maxFilesDaily;  // 46
  std::string doorsOpened;    // 51
  // Caller-state numbers the door only copies back.
  CopiedNumber pageLength;    // 21
  CopiedNumber userRecord;    // 26
  CopiedNumber dailyKB;       // 30
  CopiedNumber dailyMaxKB;    // 31
  CopiedNumber filesToday;    // 47
  CopiedNumber uploadKB;      // 48
  CopiedNumber downloadKB;    // 49
  CopiedNumber messagesLeft;  // 52
};

// The lines the door does not use, held for the write-back.
struct DorInfoKept {
  std::string boardName;  // 1
  std::string line2;
  std::string line3;
  std::string lineSettings;  // 5: "2400 BAUD,N,8,1"; the speed leads it
  std::string line13;        // optional: written only when the board wrote it
};

// The lines the door does not use, held for the write-back (numbers as
// text, as for DOOR.SYS).
struct SfDoorsKept {
  std::string line8;
  std::string line9;
  std::string line10;  // "TRUE" here turns colour on
  std::string line14;
  std::string logonLine;  // 15: seconds since midnight, shown as the logon time
  std::string line16;     // written back less the minutes of earlier runs
  std::string line17, line18, line19, line20;
  std::string line22, line23;
  std::string line25;
  // Caller-state numbers the door only copies back.
  CopiedNumber userRecord;  // 1
  CopiedNumber filesToday;  // 26
  CopiedNumber dailyKB;     // 28
  CopiedNumber uploadKB;    // 29
  CopiedNumber downloadKB;  // 30
};

// DOOR32.SYS is never written back; what the line code needs from it.
struct Door32Kept {
  // Line 1: 0 local, 1 serial, 2 telnet (a telnet line on a socket speaks
  // the telnet protocol); -1 when no DOOR32.SYS was read.
  int commType = -1;
  std::string handleLine;  // 2: the comm or socket handle as the board wrote it
  std::string boardName;   // 4: the board's name and version
  // Where the caller is, as a KVARN_COM1 value ("fd:5", "stdio", a device);
  // empty for a local caller.
  std::string line;
};

// What a reader made up from the clock at its start rather than read from
// the file. At a return the visit record's values of the first start stand
// in for them, so the visit counts from its first start.
struct MadeAtStart {
  bool logonTime = false;         // LogonTime: the start's own time
  bool logonMinute = false;       // LogonMinute: the start's own minute
  bool startMinutesLeft = false;  // StartMinutesLeft less the minutes since the logon
};

struct DropKept {
  // DropFilePath in the board's own spelling (configuration line 1 trimmed
  // and expanded, not upper-cased): what the door opens. Empty when the
  // path did not come from a configuration line.
  std::string dropFileSpelling;
  // The Linux file each drop-file path named when it was first opened, so
  // the write-back goes to the very file that was read.
  std::map<std::string, std::string> files;

  // The text lines as the reader read them (trimmed where the format trims).
  std::vector<std::string> lines;
  // PCBOARD.SYS record 1 and USERS.SYS record 1 as read, and where they are.
  std::string pcbRecord;
  std::string usersSysRecord;
  std::string pcbSysPath;

  MadeAtStart madeAtStart;

  // The text formats that are written back.
  DoorSysKept doorSys;  // DOOR.SYS, also the companion of a USERINFO.DAT
  CallInfoKept callInfo;
  DorInfoKept dorInfo;
  SfDoorsKept sfDoors;
  Door32Kept door32;
};

}  // namespace kv
