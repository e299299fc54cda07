// PRESSENTER and MOREPROMPT: one key on row 23, in a centred coloured look
// for ANSI terminals and a plain line otherwise. The key stays in InputLine.
#include <string>

#include "flow/lintel.h"
#include "run/errors.h"
#include "screen/clreol.h"
#include "screen/display.h"
#include "screen/layout.h"

namespace kv {
namespace {

struct Place {
  int16_t row, col;
};

// Makes room on row 23 and shows the prompt; returns where the room was made.
Place showPrompt(Door& door, const std::string& ansiText, const std::string& plainText) {
  CallerState& cs = door.cs;
  if (cs.CursorRow == layout::kLastTextRow)
    NEWLINES(door, 1);
  else
    ERASEEOL(door, layout::kLastTextRow, 1, 0);
  const Place room{cs.CursorRow, cs.CursorCol};
  if (cs.AnsiDetected == -1)
    SHOWTEXT(door, std::string(ansiText),
             {.fore = 12, .row = layout::kLastTextRow, .col = 1, .centre = true});
  else
    SHOWTEXT(door, std::string(plainText), {.newline = true});
  return room;
}

void promptOnRow23(Door& door, const std::string& ansiText, const std::string& plainText) {
  CallerState& cs = door.cs;
  const auto [row, col] = showPrompt(door, ansiText, plainText);

  cs.SkipNewLine = 1;
  GETLINE(door, {.maxlen = 1, .fore = 10, .anyKey = true, .redraw = [&] {
                   showPrompt(door, ansiText, plainText);
                 }});

  if (cs.AnsiDetected == -1) {
    ERASEEOL(door, layout::kLastTextRow, 1, 0);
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
