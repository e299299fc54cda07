// Code page 437, the PC's character set, and Unicode.
//
// Bytes 1-31 and 127 are the glyphs the PC shows for them (smileys, card
// suits, arrows, the house); byte 0 shows as a blank.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// The Unicode character the PC shows for byte b.
char32_t cp437ToUnicode(uint8_t b);
// The byte that shows as u, or -1 when code page 437 has no such glyph.
// Printable ASCII maps to itself; a blank is always byte 32.
int unicodeToCp437(char32_t u);
// The UTF-8 form of one character, and of a byte string.
std::string utf8(char32_t u);
// The UTF-8 form of the character the PC shows for byte b, from a table
// (1 to 3 bytes): for the loops that run over every byte of a screen.
std::string_view cp437Utf8(uint8_t b);
std::string cp437ToUtf8(std::string_view bytes);

}  // namespace pc
