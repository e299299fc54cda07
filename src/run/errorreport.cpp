// The error report: the message on the local screen, one line in LINTEL.ERR,
// and the end of the program. Nothing reaches the caller, no drop file is
// written back and no exit code is set.
//
// The report runs outside any trap: a failure inside it would only lead back
// into it. Whatever fails here, the program still ends.
#include "run/dosutil.h"
#include "run/errorlog.h"
#include "run/errors.h"
#include "run/numbers.h"

namespace kv {

const char* errorMessage(int16_t number) {
  switch (number) {
    case 1: return "NEXT without FOR";
    case 2: return "Syntax Error";
    case 3: return "RETURN without GOSUB";
    case 4: return "Out of DATA";
    case 5: return "Illegal Function Call";
    case 6: return "Overflow";
    case 7: return "Out of Memory";
    case 9: return "Subscript out of range";
    case 10: return "Duplicate Definition";
    case 11: return "Division by Zero";
    case 13: return "Type Mismatch";
    case 14: return "Out of String Space";
    case 24: return "Device Timeout";
    case 26: return "FOR without NEXT";
    case 29: return "WHILE without WEND";
    case 30: return "WEND without WHILE";
    case 50: return "FIELD overflow";
    case 52: return "Bad File Number";
    case 53: return "File not found";
    case 54: return "Bad File Mode";
    case 55: return "File already OPEN";
    case 57: return "Device I/O Error";
    case 58: return "File Already Exists";
    case 61: return "Disk Full";
    case 62: return "Input Past End";
    case 63: return "Bad record number";
    case 64: return "Bad file name";
    case 68: return "Device unavailable";
    case 70: return "Permission denied";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
    default: return "Undefined error";
  }
}

void ERRORREPORT(Door& door, int16_t& number, int32_t& line) {
  pc::Console& con = door.pc.console;
  try {
    con.setColor(28, 0);
    con.write("\x07");
    con.write("\r\n");
    con.write(errorMessage(number));
    con.setColor(15, 0);
    con.write("  Aborting.......\r\n");
    WAITLOCALKEY(door, 2);
    con.write("\x07");
    door.pc.terminal.show(door.pc.screen);
  } catch (const pc::DosError&) {
    // The sysop's screen is a courtesy here; the log line and the end are not.
  }
  // An error log that cannot be written must not keep the door running,
  // but the sysop must still learn of the error.
  appendErrorLog(
      door.pc.files, runTimeErrorLine(number, line, ErrorLineForm::InLine, door.pc.clock.now()),
      "error " + std::to_string(number) + " in line " + std::to_string(line), door.pc.lastResort);
  // An exit code SETEXITCODE kept (a log-off) still reaches the board.
  std::string why = std::string(errorMessage(number)) + " (error " + std::to_string(number) + ")";
  throw ProgramEnd{door.exitCode, door.err.detail.empty() ? why : door.err.detail + ": " + why};
}

}  // namespace kv
