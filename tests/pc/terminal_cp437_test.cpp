// The PC character set as the sysop's terminal shows it and as typed keys map back.
#include <gtest/gtest.h>

#include "pc/cp437.h"

namespace {

// Byte 0x00 shows as a space, while other control codes have glyphs of their own, such as 0x01,
// U+263A.
TEST(Cp437Test, KnownGlyphs) {
  struct Case {
    uint8_t b;
    char32_t u;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x0C, U'\u2640'}, {0x18, U'\u2191'}, {0x1B, U'\u2190'},
      {' ', U' '},       {'A', U'A'},       {'~', U'~'},       {0x7F, U'\u2302'}, {0x80, U'\u00C7'},
      {0x82, U'\u00E9'}, {0xB0, U'\u2591'}, {0xB3, U'\u2502'}, {0xC4, U'\u2500'}, {0xC9, U'\u2554'},
      {0xCD, U'\u2550'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xE9, U'\u0398'}, {0xFE, U'\u25A0'},
      {0xFF, U'\u00A0'},
  };
  for (const Case& k : cases) EXPECT_EQ(pc::cp437ToUnicode(k.b), k.u) << int(k.b);
}

// Byte 0 is left out because it shares the space with 0x20, and the space maps back to 0x20.
TEST(Cp437Test, EveryByteButNulMapsBackToItself) {
  for (int b = 1; b < 256; ++b)
    EXPECT_EQ(pc::unicodeToCp437(pc::cp437ToUnicode(static_cast<uint8_t>(b))), b) << b;
  // -1 lies outside 0..255, so it can't be taken for a byte.
  EXPECT_EQ(pc::unicodeToCp437(U'\u20AC'), -1);  // euro sign
  EXPECT_EQ(pc::unicodeToCp437(U'\U0001F600'), -1);
}

TEST(Cp437Test, Utf8) {
  // The byte 0x01 comes out as its glyph, not as a control code, and each of the three glyphs
  // takes three bytes in UTF-8.
  EXPECT_EQ(pc::cp437ToUtf8("a\xc9\xcd\x01"), "a\xe2\x95\x94\xe2\x95\x90\xe2\x98\xba");
  EXPECT_EQ(pc::utf8(U'\U0001F600'), "\xf0\x9f\x98\x80");
  EXPECT_EQ(pc::utf8(U'\u00E9'), "\xc3\xa9");
}

}  // namespace
