// The local screen and the caller's screen show the same picture: what the
// caller was sent is drawn by a terminal emulator and compared, cell by cell
// with its colours, with rows 1-23 of the local screen. The status rows stay
// the sysop's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>

#include "screen/boxit.h"
#include "screen/display.h"
#include "support/rig.h"

#ifdef KV_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

#ifdef KV_HAVE_VTERM

// ANSI colour order to PC order.
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The caller's terminal, 80x25, fed the bytes the caller received; cp437
// bytes travel as the code points 0x100 + byte.
class CallerView {
 public:
  explicit CallerView(const std::string& bytes) : vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 1);
    vs_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(vs_, 1);
    std::string wide;
    for (unsigned char b : bytes) {
      if (b < 0x80) {
        wide += static_cast<char>(b);
      } else {
        const unsigned cp = 0x100u + b;
        wide += static_cast<char>(0xC0 | (cp >> 6));
        wide += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    vterm_input_write(vt_, wide.data(), wide.size());
  }
  ~CallerView() { vterm_free(vt_); }
  CallerView(const CallerView&) = delete;
  CallerView& operator=(const CallerView&) = delete;

  // The cell as a PC cell: cp437 byte and attribute.
  pc::Cell cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(vs_, VTermPos{row - 1, col - 1}, &c);
    const uint32_t ch = c.chars[0];
    pc::Cell out;
    out.ch = ch == 0     ? ' '
             : ch < 0x80 ? static_cast<uint8_t>(ch)
                         : static_cast<uint8_t>(ch - 0x100);
    const int fg = VTERM_COLOR_IS_INDEXED(&c.fg) ? kAnsiToPc[c.fg.indexed.idx & 7] : 7;
    const int bg = VTERM_COLOR_IS_INDEXED(&c.bg) ? kAnsiToPc[c.bg.indexed.idx & 7] : 0;
    out.attr = static_cast<uint8_t>(fg | (c.attrs.bold ? 0x08 : 0) | (bg << 4) |
                                    (c.attrs.blink ? 0x80 : 0));
    return out;
  }

 private:
  VTerm* vt_;
  VTermScreen* vs_ = nullptr;
};

std::string cellText(pc::Cell c) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "'%c' %02X", c.ch >= 32 && c.ch < 127 ? c.ch : '?', c.attr);
  return buf;
}

struct Scene {
  const char* name;
  std::function<void(kv::Door&)> draw;
};

void text(kv::Door& door, std::string t, const kv::TextOpts& opts) { kv::SHOWTEXT(door, t, opts); }

// Text on every row first, so that a scroll of the local rows shows.
void rowsOfText(kv::Door& door) {
  int16_t black = 0;
  kv::CLEARSCREEN(door, black);
  for (int16_t r = 1; r <= 23; ++r)
    text(door, "row " + std::to_string(r), {.fore = 7, .row = r, .col = 1});
}

const Scene kScenes[] = {
    {"ShadowToColumn80OfRow23",
     [](kv::Door& door) {
       rowsOfText(door);
       kv::DRAWBOX(door, {.top = 15,
                          .left = 50,
                          .bottom = 22,
                          .right = 78,
                          .style = 2,
                          .frameFore = 14,
                          .frameBack = 1,
                          .fillFore = 15,
                          .fillBack = 1,
                          .fillChar = 32,
                          .shadow = 1});
     }},
    {"TextEndingInColumn80OfRow23",
     [](kv::Door& door) {
       rowsOfText(door);
       text(door, std::string(80, '='), {.fore = 10, .row = 23, .col = 1});
     }},
    {"BoxWithItsBottomOnRow23",
     [](kv::Door& door) {
       rowsOfText(door);
       kv::DRAWBOX(door, {.top = 18,
                          .left = 5,
                          .bottom = 23,
                          .right = 40,
                          .style = 1,
                          .frameFore = 11,
                          .shadow = 1});
     }},
    {"DarkBlinkingText",
     [](kv::Door& door) {
       rowsOfText(door);
       text(door, "blinking cyan", {.fore = 3, .blink = true, .row = 5, .col = 10});
       text(door, "blinking grey", {.fore = 7, .blink = true, .row = 6, .col = 10});
       text(door, "blinking yellow", {.fore = 14, .blink = true, .row = 7, .col = 10});
     }},
    {"DarkBlinkingTextRightAfterAClear",
     [](kv::Door& door) {
       int16_t black = 0;
       kv::CLEARSCREEN(door, black);
       text(door, "blinking red", {.fore = 4, .blink = true, .row = 3, .col = 1});
     }},
    {"ColourCodesWithBlink",
     [](kv::Door& door) {
       rowsOfText(door);
       text(door, " Press <%}ENTER}> or <%*@x@> ",
            {.fore = 12, .row = 23, .col = 1, .centre = true});
     }},
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

class SamePicture : public ::testing::TestWithParam<Scene> {};

TEST_P(SamePicture, LocalRowsMatchTheCallersScreen) {
  kvtest::Rig rig;
  kv::Door& door = rig.remoteDoor();
  door.cs.UserName = "SYSOP SEES THIS";
  GetParam().draw(door);
  door.com->flush();
  const CallerView caller(rig.line.sent);
  int wrong = 0;
  for (int r = 1; r <= 23; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const pc::Cell local = rig.screen.cell(r, c), remote = caller.cell(r, c);
      if (local == remote) continue;
      if (++wrong <= 5)
        ADD_FAILURE() << "row " << r << " col " << c << ": local " << cellText(local) << ", caller "
                      << cellText(remote) << "\nlocal row: " << rig.row(r);
    }
  }
  EXPECT_EQ(wrong, 0);
  // The status rows are the sysop's: nothing of them reaches the caller.
  EXPECT_EQ(rig.line.sent.find("SYSOP SEES THIS"), std::string::npos);
  EXPECT_EQ(rig.line.sent.find("HOME=Help"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SamePicture, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& p) { return p.param.name; });

#endif

TEST(BoxShadow, ABoxOnRow23CastsNoShadowOnTheStatusLine) {
  kvtest::Rig rig;
  kv::Door& door = rig.remoteDoor();
  door.cs.UserName = "SYSOP SEES THIS";
  kv::STATUSLINE(door, 1);
  const pc::Cell status = rig.screen.cell(24, 10);
  kv::DRAWBOX(door, {.top = 20, .left = 1, .bottom = 23, .right = 30, .frameFore = 7, .shadow = 1});
  door.com->flush();
  EXPECT_EQ(rig.line.sent.find("SYSOP"), std::string::npos);
  EXPECT_EQ(rig.screen.cell(24, 10), status);  // the status line is not darkened
  // The bottom edge stays whole: no shadow is clamped onto row 23.
  EXPECT_EQ(rig.row(23).substr(0, 30), "\xC0" + std::string(28, '\xC4') + "\xD9");
}

}  // namespace
