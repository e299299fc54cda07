// The ANSI console: any bytes, written in pieces of any size, into the screen.
// Caller bytes and menu files reach this interpreter unfiltered.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pc/console.h"
#include "pc/screen.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// What the parser hands on must stay inside the limits the console relies on.
void checkSequence(const pc::CsiSequence& s) {
  check(s.params.size() <= 16);
  for (int p : s.params) check(p >= -1 && p <= 9999);
  check(static_cast<unsigned char>(s.final) >= 0x40 && static_cast<unsigned char>(s.final) < 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest is cut into writes (0: one write),
  // so that sequences split across writes are tried too.
  const size_t piece = data[0] % 17;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  pc::Screen screen;
  pc::Console console(screen);
  pc::AnsiParser parser(pc::AnsiParser::Handler{
      [](uint8_t) {}, [](uint8_t c) { check(c < 0x20); }, checkSequence});

  while (!bytes.empty()) {
    const size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size());
    console.write(bytes.substr(0, n));
    parser.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
    check(screen.cursorRow() >= 1 && screen.cursorRow() <= pc::Screen::Rows);
    check(screen.cursorCol() >= 1 && screen.cursorCol() <= pc::Screen::Cols);
    // The console never moves the door's text area.
    check(screen.areaTop() == 1 && screen.areaBottom() == 23);
  }
  return 0;
}
