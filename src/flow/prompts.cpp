// PRESSENTER and MOREPROMPT: one key on row 23, in a centred coloured look
// for ANSI terminals and a plain line otherwise. The key stays in InputLine.
#include <string>

#include "flow/lintel.h"
#include "run/errors.h"
#include "screen/clreol.h"
#include "screen/display.h"

namespace kv {
namespace {

void promptOnRow23(Door& door, std::string ansiText, std::string plainText) {
  CallerState& cs = door.cs;
  if (cs.CursorRow == 23)
    NEWLINES(door, 1);
  else
    ERASEEOL(door, 23, 1, 0);

  int16_t row = cs.CursorRow, col = cs.CursorCol;
  if (cs.AnsiDetected == -1)
    SHOWTEXT(door, ansiText, {.fore = 12, .row = 23, .col = 1, .centre = true});
  else
    SHOWTEXT(door, plainText, {.newline = true});

  cs.SkipNewLine = 1;
  GETLINE(door, {.maxlen = 1, .fore = 10});

  if (cs.AnsiDetected == -1) {
    ERASEEOL(door, 23, 1, 0);
    cs.CursorRow = row;
    cs.CursorCol = col;
  }
}

}  // namespace

void PRESSENTER(Door& door) {
  trapped(door, Module::Lintel, [&] {
    promptOnRow23(door, " Press <%}ENTER}> to Continue ",
                  std::string(27, ' ') + "Press <ENTER> to Continue");
  });
}

void MOREPROMPT(Door& door) {
  trapped(door, Module::Lintel, [&] {
    promptOnRow23(door, " Press <%}ENTER}> to Continue or <%}E}> to Exit ",
                  std::string(20, ' ') + "Press <ENTER> to Continue or <E> to Exit");
  });
}

}  // namespace kv
