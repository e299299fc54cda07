// The ANSI console: any bytes, written in pieces of any size, into the screen.
// Caller bytes and menu files reach this interpreter unfiltered.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "pc/console.h"
#include "pc/screen.h"

namespace kvfuzz {

// What the parser hands on must stay inside the limits the console relies on.
inline void checkSequence(const pc::CsiSequence& s) {
  KV_CHECK(s.params.size() <= 16);
  for (int p : s.params) KV_CHECK(p >= -1 && p <= 9999);
  KV_CHECK(static_cast<unsigned char>(s.final) >= 0x40 &&
           static_cast<unsigned char>(s.final) < 0x7F);
}

inline int console(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest is cut into writes (0: one write),
  // so that sequences split across writes are tried too.
  const size_t piece = data[0] % 17;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  pc::Screen screen;
  pc::Console con(screen);
  pc::AnsiParser parser(pc::AnsiParser::Handler{
      [](uint8_t) {}, [](uint8_t c) { KV_CHECK(c < 0x20); }, checkSequence});

  while (!bytes.empty()) {
    const size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size());
    con.write(bytes.substr(0, n));
    parser.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
    KV_CHECK(screen.cursorRow() >= 1 && screen.cursorRow() <= pc::Screen::Rows);
    KV_CHECK(screen.cursorCol() >= 1 && screen.cursorCol() <= pc::Screen::Cols);
    // The console never moves the door's text area.
    KV_CHECK(screen.areaTop() == 1 && screen.areaBottom() == 23);
  }
  return 0;
}

}  // namespace kvfuzz
