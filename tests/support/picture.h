// The picture a person at a terminal sees: libvterm (UTF-8, with an
// alternate screen) fed the bytes the terminal got, cell by cell.
#pragma once
#ifdef KV_HAVE_VTERM
#include <vterm.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace kvtest {

class Picture {
 public:
  explicit Picture(int rows = 25, int cols = 80) : rows_(rows), cols_(cols) {
    vt_ = vterm_new(rows, cols);
    vterm_set_utf8(vt_, 1);
    vs_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(vs_, 1);
    vterm_screen_reset(vs_, 1);
  }
  ~Picture() { vterm_free(vt_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  void feed(const std::string& b) { vterm_input_write(vt_, b.data(), b.size()); }
  // Row r (1-based): each cell's character, colours, brightness and reverse.
  std::string row(int r) const {
    std::string out;
    for (int c = 0; c < cols_; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(vs_, VTermPos{r - 1, c}, &cell);
      vterm_screen_convert_color_to_rgb(vs_, &cell.fg);
      vterm_screen_convert_color_to_rgb(vs_, &cell.bg);
      char buf[48];
      // A cell never written and a blank written there look the same.
      const uint32_t ch = cell.chars[0] == 0 ? ' ' : cell.chars[0];
      std::snprintf(buf, sizeof buf, "%X %02x%02x%02x/%02x%02x%02x%s%s|", ch, cell.fg.rgb.red,
                    cell.fg.rgb.green, cell.fg.rgb.blue, cell.bg.rgb.red, cell.bg.rgb.green,
                    cell.bg.rgb.blue, cell.attrs.bold ? " b" : "", cell.attrs.reverse ? " r" : "");
      out += buf;
    }
    return out;
  }
  std::string all() const {
    std::string s;
    for (int r = 1; r <= rows_; ++r) s += row(r) + "\n";
    return s;
  }
  std::pair<int, int> cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return {p.row + 1, p.col + 1};
  }

 private:
  int rows_, cols_;
  VTerm* vt_ = nullptr;
  VTermScreen* vs_ = nullptr;
};

}  // namespace kvtest
#endif
