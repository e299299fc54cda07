// The product logo, shared by the title screen and the drawn menu.
#include "flow/kvarn.h"

namespace kv {

const std::array<std::string, 5>& kelvarnLogo() {
  // Two pixel rows make one character row: both set is a full block, the
  // upper or lower one alone a half block.
  static const char* const pixels[10] = {
      "##....##..........##.................................",
      "##...##...........##.................................",
      "##..##............##.................................",
      "##.##.............##.................................",
      "####.......#####..##.##....##..#####..##.###..##.###.",
      "#####.....##...##.##.##....##......##.###..##.###..##",
      "##..##....#######.##..##..##...######.##......##...##",
      "##...##...##......##..##..##..##...##.##......##...##",
      "##....##..##...##.##...####...##...##.##......##...##",
      "##....##...#####..##....##.....######.##......##...##",
  };
  static const std::array<std::string, 5> logo = [] {
    std::array<std::string, 5> rows;
    for (int r = 0; r < 5; ++r) {
      std::string_view top = pixels[2 * r], bottom = pixels[2 * r + 1];
      for (size_t x = 0; x < top.size(); ++x) {
        bool t = top[x] == '#', b = bottom[x] == '#';
        rows[r] += t && b ? '\xDB' : t ? '\xDF' : b ? '\xDC' : ' ';
      }
    }
    return rows;
  }();
  return logo;
}

}  // namespace kv
