// SHOWFILE: an ANSI screen in one piece, or a text page by page (21 lines).
// The file's bytes go to the caller as they are; locally they go through
// the console device, which draws ANSI sequences the same way.
#include <string>

#include "display/display.h"
#include "door/errors.h"
#include "door/numbers.h"
#include "dosutil/dosutil.h"
#include "lintel/lintel.h"
#include "serial/serial.h"

namespace kv {
namespace {

constexpr int kPageLines = 21;

// "[s" (the tail of ESC "[s", save cursor) in one of the first three lines
// marks a screen drawn with an ANSI editor.
bool isAnsiScreen(pc::TextReader probe) {
  for (int i = 0; i < 3 && !probe.eof(); ++i)
    if (probe.readLine().find("[s") != std::string::npos) return true;
  return false;
}

void showAnsiScreen(Door& door, pc::TextReader& file) {
  CallerState& cs = door.cs;
  std::string joined;
  int64_t lines = 0;
  while (!file.eof()) {
    joined += file.readLine();
    ++lines;
  }
  if (cs.DisplayOn == -1) door.pc.console.write(joined + "\r\n");
  if (cs.LocalMode == 0) SENDCOM(door, joined + std::string(1, '\0'));
  cs.CursorRow = checked16(lines);
}

void showLines(Door& door, pc::TextReader& file, int16_t showMode) {
  CallerState& cs = door.cs;
  int page = 1;
  while (!file.eof()) {
    // A caller who hangs up in the middle of a long file ends the visit here.
    CHECKEVENTS(door);
    std::string line = file.readLine();
    if (showMode == 2) {
      SHOWTEXT(door, line, {.row = cs.CursorRow, .col = cs.CursorCol});
    } else {
      if (cs.DisplayOn == -1) {
        door.pc.console.setColor(15, 0);
        door.pc.console.write(line + "\r\n");
      }
      if (cs.LocalMode == 0) SENDCOM(door, line + std::string(1, '\0') + cs.LineEnd);
    }
    cs.CursorRow = checked16(int64_t{cs.CursorRow} + 1);
    cs.CursorCol = 1;
    if (++page == kPageLines + 1) {
      MOREPROMPT(door);
      if (upper(cs.InputLine) == "E") break;
      page = 1;
      CLEARSCREEN(door, 0);
    }
  }
}

}  // namespace

void SHOWFILE(Door& door, std::string& fileName, int16_t pauseAfter, int16_t showMode) {
  trapped(door, Module::Lintel, [&] {
    fileName = trim(fileName);
    if (CANOPEN(door, fileName) == 0) {
      NEWLINES(door, 1);
      SHOWTEXT(door, "File not found!", {.fore = 12, .bell = 1, .newline = 1, .centre = 1});
      PAUSESECS(door, 2);
      return;
    }
    if (showMode == 1)
      CLEARSCREEN(door, 0);
    else
      SHOWTEXT(door, "", {.row = 1, .col = 1});

    pc::TextReader file = door.pc.files.openText(fileName);
    // An empty file has no line to test: it shows nothing.
    if (!file.eof()) {
      if (isAnsiScreen(file))
        showAnsiScreen(door, file);
      else
        showLines(door, file, showMode);
    }
    if (pauseAfter == 1) PRESSENTER(door);
  });
}

}  // namespace kv
