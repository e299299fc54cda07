// Inside the display module: ANSI colour pairs and the colour-code
// interpreter working into caller-owned buffers, so SHOWTEXT can reuse its
// storage from call to call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::display {

// Every foreground sequence is 7 bytes and every background one 3, so a
// colour pair is always 10; the blink rule counts on it.
inline constexpr size_t kPairLen = 10;
inline constexpr size_t kMaxPairsLen = 2 * kPairLen;

// ESC + the foreground string of the table (bright white for numbers off it).
std::string_view foreSequence(int16_t fore, bool ansiMode);
// The background string of the table (black for numbers off it).
std::string_view backSequence(int16_t back, bool ansiMode);

// Writes the colour pair for fore/back into out (room for kMaxPairsLen
// bytes) and returns its length; with blink, see appendPairs.
size_t writePairs(char* out, int16_t fore, int16_t back, bool blink, bool ansiMode);
// Appends the colour pair for fore/back; with blink, the blinking form of
// it (bright colours: the pair twice, the second with intensity digit 5;
// dark colours: one pair with intensity digit 5).
void appendPairs(std::string& out, int16_t fore, int16_t back, bool blink, bool ansiMode);

// The coloured and the plain form of text. `mask` is scratch space.
void buildForms(std::string_view text, int16_t fore, int16_t back, bool blink, bool literal,
                bool ansiMode, std::string& coloured, std::string& plain, std::string& mask);

}  // namespace kv::display
