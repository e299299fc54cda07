#include "run/dosutil.h"

#include <algorithm>
#include <array>

#include "pc/clock.h"
#include "pc/error.h"

namespace kv {
namespace {

// DOS hands the path over up to the first NUL.
std::string upToNul(const std::string& s, size_t max = std::string::npos) {
  const size_t end = std::min(s.find('\0'), max);
  return s.substr(0, end);
}

}  // namespace

int16_t FILEEXISTS(Door& door, const std::string& name) {
  const std::string path = upToNul(name);
  if (path.empty()) return -1;
  try {
    return door.pc.files.exists(path) ? 0 : -1;
  } catch (const pc::DosError&) {
    return -1;  // an unusable name or drive is simply not there
  }
}

int16_t CANOPEN(Door& door, const std::string& name) {
  const std::string path = upToNul(name, 79);
  if (path.empty()) return 0;
  try {
    return door.pc.files.canOpenForReading(path) ? -1 : 0;
  } catch (const pc::DosError&) {
    return 0;
  }
}

void DOSVERSION(Door& door, int16_t& major, int16_t& minor) {
  if (door.pc.dosMajor == 0) {  // DOS 1 answers 0
    major = 1;
    minor = 0;
    return;
  }
  major = door.pc.dosMajor;
  minor = door.pc.dosMinor;
}

void TEXTATTR(int16_t fore, int16_t back, int16_t& attr) {
  attr = static_cast<int16_t>((fore & 16) * 8 | (back & 15) * 16 | (fore & 15));
}

void BIGTEXT(Door& door, const std::string& text, const BigTextOpts& opts) {
  const auto& [fill, row, col, attr] = opts;
  if (text.empty()) return;
  const uint8_t fillCh = fill.empty() ? 219 : static_cast<uint8_t>(fill[0]);
  const uint8_t a = static_cast<uint8_t>(attr & 0xFF);
  pc::Screen& screen = door.pc.screen;
  for (int r = 0; r < 8; ++r) {
    for (size_t k = 0; k < text.size(); ++k) {
      const uint8_t bits = fontGlyph(static_cast<uint8_t>(text[k]))[r];
      for (int x = 0; x < 8; ++x) {
        if (!(bits & (0x80 >> x))) continue;
        const int64_t y = row + r;
        const int64_t c = col + 8 * static_cast<int64_t>(k) + x;
        // The screen clamps the cursor; a clamped write would smear the edge.
        if (y < 1 || y > pc::Screen::Rows || c < 1 || c > pc::Screen::Cols) continue;
        screen.setCursor(static_cast<int>(y), static_cast<int>(c));
        screen.writeCharAttr(fillCh, a);
      }
    }
  }
}

void LOCALBACKSPACE(Door& door, int16_t& row, int16_t& col) {
  pc::Screen& screen = door.pc.screen;
  int r = screen.cursorRow();
  int c = screen.cursorCol();
  if (c > 1) {
    --c;
  } else if (r > 1) {
    --r;
    c = pc::Screen::Cols;
  }
  // The BIOS scrolls only at the bottom of the screen, not of the door's
  // text area: widen the area for the one teletype write.
  const int top = screen.areaTop(), bottom = screen.areaBottom();
  screen.setTextArea(1, pc::Screen::Rows);
  screen.setCursor(r, c);
  screen.teletype(' ', screen.cell(r, c).attr);
  const int afterRow = screen.cursorRow(), afterCol = screen.cursorCol();
  screen.setTextArea(top, bottom);
  screen.setCursor(afterRow, afterCol);
  row = static_cast<int16_t>(r);
  col = static_cast<int16_t>(c);
}

void SETEXITCODE(Door& door, int16_t code) {
  door.exitCode = code & 0xFF;
  door.exitCodeSet = true;
}

}  // namespace kv
