// The colour-code interpreter, alone and through SHOWTEXT on both screens:
// any text with any colours, prefixes and options.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "run/errors.h"
#include "screen/display.h"
#include "support/rig.h"

namespace kvfuzz {

// Taking pairs out only ever removes bytes of the text.
inline bool subsequence(std::string_view part, std::string_view whole) {
  size_t at = 0;
  for (char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

inline void checkForms(const kv::ShownText& shown, const std::string& text, bool literal) {
  if (literal) {
    KV_CHECK(shown.plain == text);
    KV_CHECK(shown.coloured.size() >= text.size() &&
             shown.coloured.compare(shown.coloured.size() - text.size(), text.size(), text) == 0);
    return;
  }
  KV_CHECK(subsequence(shown.plain, text));
  // Every code with a partner has been used, so each is left at most once.
  for (char c : std::string_view("@^|{}~`"))
    KV_CHECK(std::count(shown.plain.begin(), shown.plain.end(), c) <= 1);
}

// Bytes 0-4: foreground, background, flags, row, column; the rest is the text.
inline int colour(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const auto fore = static_cast<int16_t>(data[0] % 36 - 2);  // off the table on both sides
  const auto back = static_cast<int16_t>(data[1] % 12 - 2);
  const uint8_t f = data[2];
  const bool blink = f & 1, literal = f & 2, ansiMode = f & 4;
  const int16_t casefold = (f >> 3 & 3) == 1 ? 1 : (f >> 3 & 3) == 2 ? -1 : 0;
  const bool newline = f >> 5 & 1, centre = f >> 6 & 1;
  const bool local = f & 0x80;
  const auto row = static_cast<int16_t>(static_cast<int8_t>(data[3]));
  const auto col = static_cast<int16_t>(static_cast<int8_t>(data[4]));
  std::string text(reinterpret_cast<const char*>(data + 5), size - 5);

  checkForms(kv::colourCodes(text, fore, back, blink, literal, ansiMode), text, literal);

  kvtest::Rig rig;
  kv::Door& d = local ? rig.localDoor() : rig.remoteDoor();
  d.cs.AnsiMode = ansiMode ? -1 : 0;
  d.cs.AnsiDetected = (f & 0x18) == 0x18 ? 0 : -1;
  try {
    kv::SHOWTEXT(d, text,
                 {.fore = fore,
                  .back = back,
                  .blink = blink,
                  .row = row,
                  .col = col,
                  .newline = newline,
                  .centre = centre,
                  .casefold = casefold,
                  .literal = literal});
  } catch (const kv::ProgramEnd&) {
    return 0;  // a module trap: reported and ended, as it should
  }
  KV_CHECK(d.cs.CursorRow >= 1 && d.cs.CursorRow <= 23);
  KV_CHECK(d.cs.CursorCol >= 1 && d.cs.CursorCol <= 80);
  return 0;
}

}  // namespace kvfuzz
