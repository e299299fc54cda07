#include "screen/clreol.h"

#include <string>

#include "run/errors.h"
#include "run/serial.h"
#include "screen/display.h"

namespace kv {

void ERASEEOL(Door& door, int16_t row, int16_t col, int16_t back) {
  trapped(door, Module::Clreol, [&] {
    if (row < 1 || row > 23 || col < 1 || col > 79) return;
    door.cs.CursorRow = row;
    door.cs.CursorCol = col;

    // The cleared part takes the background colour.
    std::string foreSeq, backSeq;
    ANSICOLOR(door, 15, back, foreSeq, backSeq);
    const std::string clear = foreSeq + backSeq + "\x1b[0K";

    if (door.cs.DisplayOn == -1) {
      door.pc.console.locate(row, col);
      door.pc.console.write(clear);
      // The line end of the device write only moves the cursor on; sent to
      // the console at row 23 it would scroll the door's text area instead.
      door.pc.console.locate(row + 1, 1);
    }
    if (door.cs.LocalMode == 0) {
      // An empty text puts the caller's cursor on the cell.
      SHOWTEXT(door, std::string(),
               {.fore = 0, .row = door.cs.CursorRow, .col = door.cs.CursorCol});
      SENDCOM(door, clear);
    }
    door.cs.CursorRow = row;
    door.cs.CursorCol = col;
  });
}

}  // namespace kv
