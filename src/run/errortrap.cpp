// The module error traps. Each keeps the error in the door's error state and
// hands it to ERRORREPORT; the framework's own trap first puts a big
// "ERROR!" on the sysop's screen.
#include "run/door.h"
#include "run/dosutil.h"
#include "run/errors.h"

namespace kv {

void moduleTrap(Door& door, Module module, const pc::DosError& e) {
  door.err.number = e.number();
  door.err.line = e.line();
  door.err.detail = e.what();
  if (module == Module::Lintel) {
    try {
      door.pc.screen.clear(0x07);
      int16_t attr = 0;
      TEXTATTR(12, 0, attr);
      BIGTEXT(door, "ERROR!", {.row = 8, .col = 15, .attr = attr});
      WAITLOCALKEY(door, 5);
    } catch (const pc::DosError&) {
      // The big letters are only a warning; the report must still run.
    }
  }
  int16_t number = door.err.number;
  int32_t line = door.err.line;
  ERRORREPORT(door, number, line);
}

}  // namespace kv
