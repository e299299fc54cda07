// The door's screen layout, the one place its rows are named: the text area
// on rows 1-23, where everything the door shows scrolls, and the sysop's
// status lines on rows 24 and 25, which only the local screen has.
#pragma once
#include <cstdint>

#include "pc/screen.h"

namespace kv::layout {

inline constexpr int16_t kFirstTextRow = 1;
inline constexpr int16_t kLastTextRow = 23;
inline constexpr int16_t kStatusRow1 = 24;
inline constexpr int16_t kStatusRow2 = 25;
static_assert(kStatusRow2 == pc::Screen::Rows);

// Output scrolls within the text area; the status rows stay put.
inline void textArea(pc::Screen& screen) { screen.setTextArea(kFirstTextRow, kLastTextRow); }
// The whole screen: to draw the status rows, or for a screen without them.
inline void wholeScreen(pc::Screen& screen) { screen.setTextArea(kFirstTextRow, kStatusRow2); }
inline void clearStatusRows(pc::Screen& screen, uint8_t attr) {
  screen.clearRows(kStatusRow1, kStatusRow2, attr);
}

}  // namespace kv::layout
