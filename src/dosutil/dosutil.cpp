/*
 * Gives the door its timed waits, file tests, block letters and a few small DOS-style services.
 * Both waits work out a deadline on the monotonic clock and loop around IDLE, which sends pending
 * output, shows the screen and sleeps; after each wake-up they look for their own reason to stop.
 * The drawing routines change only door.pc.screen, so within this code their result reaches the
 * sysop's terminal at the next IDLE. The file tests turn a pc::DosError into a plain "no", and the
 * font is built at compile time from the drawn rows.
 */
#include "dosutil/dosutil.h"

#include <algorithm>
#include <array>

#include "lintel/lintel.h"
#include "pc/clock.h"
#include "pc/error.h"
#include "serial/serial.h"

namespace kv {
namespace {

// The BIOS clock ticks about 18.2 times a second, so a unit is slightly less than a second:
// PAUSESECS(60) lasts about 59.3 seconds.
constexpr int32_t kTicksPerUnit = 18;  // one PAUSESECS unit

// DOS hands the path over up to the first NUL.
std::string upToNul(const std::string& s, size_t max = std::string::npos) {
  // Without a NUL, find gives npos and the minimum falls to max; substr then clips that to the
  // real length. With max 79, a 100-character name keeps its first 79 characters, and a NUL at
  // index 10 leaves 10.
  const size_t end = std::min(s.find('\0'), max);
  return s.substr(0, end);
}

// The block-letter font: eight glyphs side by side per block of eight rows,
// '#' a lit pixel; the leftmost character of a glyph is bit 7.
constexpr const char* kArt[] = {
    // 32-39
    "........ ..##.... .##.##.. .##.##.. ...#.... ........ ..###... ..##....",
    "........ ..##.... .##.##.. .##.##.. .#####.. ##...##. .##.##.. ..##....",
    "........ ..##.... .#..#... #######. ##.#.... ##..##.. ..###... .##.....",
    "........ ..##.... ........ .##.##.. .#####.. ...##... .###.##. ........",
    "........ ..##.... ........ #######. ...#.##. ..##.... ##.###.. ........",
    "........ ........ ........ .##.##.. .#####.. .##..##. ##..##.. ........",
    "........ ..##.... ........ .##.##.. ...#.... ##...##. .###.##. ........",
    "........ ........ ........ ........ ........ ........ ........ ........",
    // 40-47
    "...##... .##..... ........ ........ ........ ........ ........ .....##.",
    "..##.... ..##.... .##.##.. ..##.... ........ ........ ........ ....##..",
    ".##..... ...##... ..###... ..##.... ........ ........ ........ ...##...",
    ".##..... ...##... #######. ######.. ........ ######.. ........ ..##....",
    ".##..... ...##... ..###... ..##.... ........ ........ ........ .##.....",
    "..##.... ..##.... .##.##.. ..##.... ..##.... ........ ..##.... ##......",
    "...##... .##..... ........ ........ ..##.... ........ ..##.... #.......",
    "........ ........ ........ ........ .##..... ........ ........ ........",
    // 48-55
    ".#####.. ..##.... .#####.. .#####.. ...###.. #######. ..####.. #######.",
    "##...##. .###.... ##...##. ##...##. ..####.. ##...... .##..... ##...##.",
    "##..###. ..##.... .....##. .....##. .##.##.. ######.. ##...... ....##..",
    "##.#.##. ..##.... ...###.. ..####.. ##..##.. .....##. ######.. ...##...",
    "###..##. ..##.... .###.... .....##. #######. .....##. ##...##. ..##....",
    "##...##. ..##.... ##...... ##...##. ....##.. ##...##. ##...##. ..##....",
    ".#####.. ######.. #######. .#####.. ...####. .#####.. .#####.. ..##....",
    "........ ........ ........ ........ ........ ........ ........ ........",
    // 56-63
    ".#####.. .#####.. ........ ........ ....##.. ........ .##..... .#####..",
    "##...##. ##...##. ..##.... ..##.... ...##... ........ ..##.... ##...##.",
    "##...##. ##...##. ..##.... ..##.... ..##.... ######.. ...##... ....##..",
    ".#####.. .######. ........ ........ .##..... ........ ....##.. ...##...",
    "##...##. .....##. ........ ........ ..##.... ######.. ...##... ...##...",
    "##...##. ....##.. ..##.... ..##.... ...##... ........ ..##.... ........",
    ".#####.. .####... ..##.... ..##.... ....##.. ........ .##..... ...##...",
    "........ ........ ........ .##..... ........ ........ ........ ........",
    // 64-71
    ".#####.. ..###... ######.. .#####.. #####... #######. #######. .#####..",
    "##...##. .##.##.. ##...##. ##...##. ##..##.. ##...... ##...... ##...##.",
    "##.####. ##...##. ##...##. ##...... ##...##. ##...... ##...... ##......",
    "##.####. ##...##. ######.. ##...... ##...##. #####... #####... ##.####.",
    "##.###.. #######. ##...##. ##...... ##...##. ##...... ##...... ##...##.",
    "##...... ##...##. ##...##. ##...##. ##..##.. ##...... ##...... ##...##.",
    ".#####.. ##...##. ######.. .#####.. #####... #######. ##...... .######.",
    "........ ........ ........ ........ ........ ........ ........ ........",
    // 72-79
    "##...##. .####... ....###. ##...##. ##...... ##...##. ##...##. .#####..",
    "##...##. ..##.... .....##. ##..##.. ##...... ###.###. ###..##. ##...##.",
    "##...##. ..##.... .....##. ##.##... ##...... #######. ####.##. ##...##.",
    "#######. ..##.... .....##. ####.... ##...... ##.#.##. ##.####. ##...##.",
    "##...##. ..##.... ##...##. ##.##... ##...... ##...##. ##..###. ##...##.",
    "##...##. ..##.... ##...##. ##..##.. ##...... ##...##. ##...##. ##...##.",
    "##...##. .####... .#####.. ##...##. #######. ##...##. ##...##. .#####..",
    "........ ........ ........ ........ ........ ........ ........ ........",
    // 80-87
    "######.. .#####.. ######.. .#####.. ######.. ##...##. ##...##. ##...##.",
    "##...##. ##...##. ##...##. ##...##. ..##.... ##...##. ##...##. ##...##.",
    "##...##. ##...##. ##...##. ##...... ..##.... ##...##. ##...##. ##...##.",
    "######.. ##...##. ######.. .#####.. ..##.... ##...##. ##...##. ##.#.##.",
    "##...... ##.#.##. ##.##... .....##. ..##.... ##...##. .##.##.. #######.",
    "##...... ##..##.. ##..##.. ##...##. ..##.... ##...##. ..###... ###.###.",
    "##...... .###.##. ##...##. .#####.. ..##.... .#####.. ...#.... ##...##.",
    "........ ........ ........ ........ ........ ........ ........ ........",
    // 88-95
    "##...##. ##..##.. #######. .####... ##...... .####... ...#.... ........",
    "##...##. ##..##.. .....##. .##..... .##..... ...##... ..###... ........",
    ".##.##.. ##..##.. ....##.. .##..... ..##.... ...##... .##.##.. ........",
    "..###... .####... ...##... .##..... ...##... ...##... ##...##. ........",
    ".##.##.. ..##.... ..##.... .##..... ....##.. ...##... ........ ........",
    "##...##. ..##.... .##..... .##..... .....##. ...##... ........ ........",
    "##...##. .####... #######. .####... ......#. .####... ........ ........",
    "........ ........ ........ ........ ........ ........ ........ ########",
    // 96-103
    ".##..... ........ ##...... ........ .....##. ........ ..###... ........",
    "..##.... ........ ##...... ........ .....##. ........ .##.##.. ........",
    "...##... .####... ######.. .#####.. .######. .#####.. .##..... .######.",
    "........ ....##.. ##...##. ##...... ##...##. ##...##. ####.... ##...##.",
    "........ .#####.. ##...##. ##...... ##...##. #######. .##..... ##...##.",
    "........ ##..##.. ##...##. ##...... ##...##. ##...... .##..... .######.",
    "........ .###.##. ######.. .#####.. .######. .#####.. ####.... .....##.",
    "........ ........ ........ ........ ........ ........ ........ .#####..",
    // 104-111
    "##...... ..##.... ....##.. ##...... .###.... ........ ........ ........",
    "##...... ........ ........ ##...... ..##.... ........ ........ ........",
    "######.. .###.... ...###.. ##..##.. ..##.... ##.##... ######.. .#####..",
    "##...##. ..##.... ....##.. ##.##... ..##.... #######. ##...##. ##...##.",
    "##...##. ..##.... ....##.. ####.... ..##.... ##.#.##. ##...##. ##...##.",
    "##...##. ..##.... ....##.. ##.##... ..##.... ##.#.##. ##...##. ##...##.",
    "##...##. .####... ##..##.. ##..##.. .####... ##...##. ##...##. .#####..",
    "........ ........ .####... ........ ........ ........ ........ ........",
    // 112-119
    "........ ........ ........ ........ ..##.... ........ ........ ........",
    "........ ........ ........ ........ ..##.... ........ ........ ........",
    "######.. .######. ##.###.. .######. ######.. ##...##. ##...##. ##...##.",
    "##...##. ##...##. ###.##.. ##...... ..##.... ##...##. ##...##. ##.#.##.",
    "##...##. ##...##. ##...... .#####.. ..##.... ##...##. ##...##. ##.#.##.",
    "######.. .######. ##...... .....##. ..##.##. ##...##. .##.##.. #######.",
    "##...... .....##. ##...... ######.. ...###.. .######. ..###... .##.##..",
    "##...... .....##. ........ ........ ........ ........ ........ ........",
    // 120-127
    "........ ........ ........ ...###.. ..##.... ###..... .###.##. ...#....",
    "........ ........ ........ ..##.... ..##.... ..##.... ##.###.. ..###...",
    "##...##. ##...##. #######. ..##.... ..##.... ..##.... ........ .##.##..",
    ".##.##.. ##...##. ....##.. ###..... ..##.... ...###.. ........ ##...##.",
    "..###... ##...##. ..###... ..##.... ..##.... ..##.... ........ ##...##.",
    ".##.##.. .######. .##..... ..##.... ..##.... ..##.... ........ #######.",
    "##...##. .....##. #######. ...###.. ..##.... ###..... ........ ........",
    "........ .#####.. ........ ........ ........ ........ ........ ........",
};

// The art starts with this character, so a glyph's index is its character code less 32. Changing
// it without moving the art would shift every letter.
constexpr int kFirstGlyph = 32;
// Twelve blocks of eight glyphs. As each block is also eight rows high, the number of strings in
// kArt equals the number of glyphs, which is what the static_assert in buildFont relies on.
constexpr int kGlyphs = 96;
using Glyph = std::array<uint8_t, 8>;

// Packs the drawn rows into one byte per glyph row. Being consteval, it runs only in the compiler,
// so the program carries out no font setup and a mistake in the art shows up as a build error.
consteval std::array<Glyph, kGlyphs> buildFont() {
  std::array<Glyph, kGlyphs> font{};
  static_assert(sizeof kArt / sizeof kArt[0] == kGlyphs);  // 12 blocks of 8 rows
  for (int g = 0; g < kGlyphs; ++g) {
    for (int r = 0; r < 8; ++r) {
      // g / 8 picks the block and r the row inside it. For 'A' (65) g is 33, so its rows are
      // kArt[32] to kArt[39], and it is the second glyph of the block.
      const char* line = kArt[(g / 8) * 8 + r];
      uint8_t bits = 0;
      for (int x = 0; x < 8; ++x) {
        // Each glyph takes nine characters of the string, eight pixels and a separating blank, so
        // 'A' starts at offset 9. Its top row "..###..." sets bits 5, 4 and 3, which gives 0x38.
        const char c = line[(g % 8) * 9 + x];
        // Reaching this throw during constant evaluation stops the build. It also catches
        // misaligned columns, because a separating blank read as a pixel is neither of the two
        // characters.
        if (c != '#' && c != '.') throw "font art: only '#' and '.'";
        if (c == '#') bits = static_cast<uint8_t>(bits | (0x80 >> x));
      }
      font[g][r] = bits;
    }
  }
  return font;
}

constexpr std::array<Glyph, kGlyphs> kFont = buildFont();
// Stands in for characters that have no art, so fontGlyph can hand out a valid pointer for every
// code.
constexpr Glyph kBlank{};

}  // namespace

// The result points to eight row bytes, top row first, in static storage: it is never null, stays
// valid for the whole run and must not be freed. Codes below 32 and above 127 give the blank
// glyph.
const uint8_t* fontGlyph(uint8_t ch) {
  if (ch < kFirstGlyph || ch >= kFirstGlyph + kGlyphs) return kBlank.data();
  return kFont[ch - kFirstGlyph].data();
}

// The order matters: output must be on the line and the screen must be shown before the thread
// sleeps, or caller and sysop would look at old text for the whole wait. door.com is null when
// there is no line to flush. A return does not prove that the deadline passed, so callers compare
// the clock again themselves.
void IDLE(Door& door, int64_t deadlineMs) {
  if (door.com) door.com->flush();
  door.pc.terminal.show(door.pc.screen);
  door.pc.wait.until(deadlineMs);
}

void PAUSESECS(Door& door, int16_t n) {
  // Zero and negative values leave before the first event check, so such a call does not act on a
  // hang-up.
  if (n <= 0) return;
  // 18 ticks a unit from the tick the pause starts in, as the BIOS count
  // would give them, timed on the monotonic clock: setting the system clock
  // meanwhile neither cuts the pause short nor stretches it.
  const int64_t deadline =
      door.pc.clock.monotonicMs() +
      pc::msUntilTicks(door.pc.clock.now(), static_cast<int64_t>(n) * kTicksPerUnit);
  // A hang-up ends the visit at once, also one that came before the pause.
  auto checkEvents = [&door] {
    // Once door.ending is set the carrier event is not even queried, so a pause made while the
    // visit is already ending runs its length instead of calling CARRIERLOST.
    if (!door.ending && carrierEventPending(door)) CARRIERLOST(door);
  };
  checkEvents();
  // IDLE may come back early because input arrived. The loop then sleeps again towards the same
  // deadline, so typing does not shorten the pause, and every wake-up is followed by an event
  // check.
  while (door.pc.clock.monotonicMs() < deadline) {
    IDLE(door, deadline);
    checkEvents();
  }
}

void WAITLOCALKEY(Door& door, int16_t seconds) {
  // The arithmetic is done in 64 bits, so 32767 seconds in milliseconds cannot overflow an
  // int16_t; a negative count is treated as 0.
  const int64_t deadline = door.pc.clock.monotonicMs() + std::max<int64_t>(0, seconds) * 1000;
  for (;;) {
    // The key is read before the clock is compared, so a key already waiting is taken even with 0
    // seconds, and one that arrives right at the deadline still counts. Unlike PAUSESECS, this
    // loop does not look at the carrier.
    if (!door.pc.terminal.readKey().empty()) return;
    if (door.pc.clock.monotonicMs() >= deadline) return;
    IDLE(door, deadline);
  }
}

// The answer runs opposite to CANOPEN's: here 0 means yes, there 0 means no. Compare the result
// with 0 or -1 by name of the case; using it directly as a condition reads backwards.
int16_t FILEEXISTS(Door& door, const std::string& name) {
  const std::string path = upToNul(name);
  // Also true for a name that begins with a NUL, since nothing is left of it after the cut.
  if (path.empty()) return -1;
  try {
    return door.pc.files.exists(path) ? 0 : -1;
  } catch (const pc::DosError&) {
    return -1;  // an unusable name or drive is simply not there
  }
}

int16_t CANOPEN(Door& door, const std::string& name) {
  // Only the first 79 characters are used, so for a longer name it is the shortened path that gets
  // tested. FILEEXISTS applies no such limit.
  const std::string path = upToNul(name, 79);
  if (path.empty()) return 0;
  try {
    return door.pc.files.canOpenForReading(path) ? -1 : 0;
  } catch (const pc::DosError&) {
    return 0;
  }
}

void DOSVERSION(Door& door, int16_t& major, int16_t& minor) {
  // A stored major version of 0 is reported as version 1.0, and the stored minor number is
  // ignored.
  if (door.pc.dosMajor == 0) {  // DOS 1 answers 0
    major = 1;
    minor = 0;
    return;
  }
  major = door.pc.dosMajor;
  minor = door.pc.dosMinor;
}

void TEXTATTR(int16_t fore, int16_t back, int16_t& attr) {
  // Foreground 16 to 31 means blinking: bit 4 of fore moves to bit 7. With fore 30 and back 1 this
  // is 128 + 16 + 14 = 158 (0x9E), blinking yellow on blue. Bit 3 of back lands on bit 7 as well,
  // so a background of 8 or more sets the same bit.
  attr = static_cast<int16_t>((fore & 16) * 8 | (back & 15) * 16 | (fore & 15));
}

void BIGTEXT(Door& door, const std::string& text, const BigTextOpts& opts) {
  const auto& [fill, row, col, attr] = opts;
  if (text.empty()) return;
  // Only the first byte of fill is used; 219 is the full block of the PC character set.
  const uint8_t fillCh = fill.empty() ? 219 : static_cast<uint8_t>(fill[0]);
  const uint8_t a = static_cast<uint8_t>(attr & 0xFF);
  pc::Screen& screen = door.pc.screen;
  for (int r = 0; r < 8; ++r) {
    for (size_t k = 0; k < text.size(); ++k) {
      const uint8_t bits = fontGlyph(static_cast<uint8_t>(text[k]))[r];
      for (int x = 0; x < 8; ++x) {
        // Unlit pixels are skipped, not written as blanks, so whatever is on the screen stays
        // visible between and inside the letters.
        if (!(bits & (0x80 >> x))) continue;
        const int64_t y = row + r;
        // Letters stand eight columns apart: with col 15 the third letter (k = 2) starts at column
        // 31. Pixels off the screen are dropped one by one, so a letter crossing the edge is drawn
        // in part.
        const int64_t c = col + 8 * static_cast<int64_t>(k) + x;
        // The screen clamps the cursor; a clamped write would smear the edge.
        if (y < 1 || y > pc::Screen::Rows || c < 1 || c > pc::Screen::Cols) continue;
        // The cursor is moved for every lit pixel and not put back afterwards, so code that prints
        // next has to place it first.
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
  // From column 1 the step goes to the last column of the row above. In the top left corner there
  // is nowhere to go, so that cell itself is blanked.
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
  // The blank takes the attribute the cell already has, which keeps its background colour. The
  // last column is reached only by stepping up a row, so the write never falls on the bottom right
  // corner, where it would scroll the screen.
  screen.teletype(' ', screen.cell(r, c).attr);
  // The position is noted before the old text area returns and set again after it, so the cursor
  // ends where the teletype write left it, whatever the area change does to it.
  const int afterRow = screen.cursorRow(), afterCol = screen.cursorCol();
  screen.setTextArea(top, bottom);
  screen.setCursor(afterRow, afterCol);
  // The caller gets the position of the blanked cell, not of the cursor, which the teletype write
  // has moved on. To type over that cell, set the cursor to row and col.
  row = static_cast<int16_t>(r);
  col = static_cast<int16_t>(c);
}

void SETEXITCODE(Door& door, int16_t code) {
  // Only the low byte is kept, as a DOS exit code is one byte: 256 becomes 0 and -1 becomes 255.
  door.exitCode = code & 0xFF;
  // The flag tells a code of 0 that was set on purpose from no code set at all.
  door.exitCodeSet = true;
}

}  // namespace kv
