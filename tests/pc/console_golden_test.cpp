// Golden screens: every tests/fixtures/console/<name>.in is written to a fresh
// console and the whole 80x25 screen must match <name>.out.
//
// The .out holds the cursor, a text picture (cp437 shown as UTF-8), and two
// attribute pictures with one hex digit per cell: the foreground (low nibble)
// and the background with the blink bit (high nibble). Rows are framed by '|'
// so no editor trims them. KV_UPDATE_GOLDEN=1 rewrites the .out files from
// what the console draws now; look at the diff before committing one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/cp437.h"
#include "pc/screen.h"

namespace {

namespace fs = std::filesystem;

const fs::path Dir = fs::path(KV_SOURCE_DIR) / "tests" / "fixtures" / "console";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string picture(const pc::Screen& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out =
      "cursor " + std::to_string(s.cursorRow()) + " " + std::to_string(s.cursorCol()) + "\n";
  out += "text\n";
  for (int r = 1; r <= pc::Screen::Rows; ++r) {
    out += '|';
    for (int c = 1; c <= pc::Screen::Cols; ++c)
      out += pc::utf8(pc::cp437ToUnicode(s.cell(r, c).ch));
    out += "|\n";
  }
  out += "fore\n";
  for (int r = 1; r <= pc::Screen::Rows; ++r) {
    out += '|';
    for (int c = 1; c <= pc::Screen::Cols; ++c) out += hex[s.cell(r, c).attr & 0x0F];
    out += "|\n";
  }
  out += "back\n";
  for (int r = 1; r <= pc::Screen::Rows; ++r) {
    out += '|';
    for (int c = 1; c <= pc::Screen::Cols; ++c) out += hex[s.cell(r, c).attr >> 4];
    out += "|\n";
  }
  return out;
}

std::vector<std::string> names() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(Dir))
    if (e.path().extension() == ".in") out.push_back(e.path().stem().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ConsoleGoldenTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ConsoleGoldenTest, ScreenMatches) {
  const std::string name = GetParam();
  pc::Screen screen;
  pc::Console console(screen);
  console.write(slurp(Dir / (name + ".in")));
  const std::string got = picture(screen);
  const fs::path outPath = Dir / (name + ".out");
  if (const char* u = std::getenv("KV_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    std::ofstream(outPath, std::ios::binary) << got;
    GTEST_SKIP() << "rewrote " << outPath;
  }
  ASSERT_TRUE(fs::exists(outPath)) << outPath;
  EXPECT_EQ(got, slurp(outPath)) << name;
}

std::string fixtureName(const ::testing::TestParamInfo<std::string>& p) { return p.param; }

INSTANTIATE_TEST_SUITE_P(Fixtures, ConsoleGoldenTest, ::testing::ValuesIn(names()), fixtureName);

TEST(ConsoleGoldenFilesTest, ThereAreFixtures) { EXPECT_FALSE(names().empty()) << Dir; }

}  // namespace
