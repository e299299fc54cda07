// SHOWTEXT on the main menu's strings, for a remote ANSI caller on the fake
// platform: the colour-code work, the local console and the line buffer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "screen/display.h"
#include "support/rig.h"

namespace {

struct Line {
  std::string text;
  int16_t fore, row, col;
  bool newline, bell;
};

// The 1 and 0 at the end of each row are newline and bell: the prompt, last, is the one row with a
// bell and no newline.
const std::vector<Line>& menu() {
  static const std::vector<Line> lines = {
      {"}L}{){~ist Available Files~", 15, 8, 23, 1, 0},
      {"}R}{){~estore File(s)~", 15, 9, 23, 1, 0},
      {"}D}{){~ownload File(s)~", 15, 10, 23, 1, 0},
      {"}G}{){~oodbye (Logoff)~", 15, 11, 23, 1, 0},
      {"}Q}{){~uit Back To~ ^The Tape Vault BBS^", 12, 12, 23, 1, 0},
      {"`Minutes Left:` 45", 15, 14, 1, 1, 0},
      {"{Command{ @>@", 15, 16, 14, 0, 1},
  };
  return lines;
}

void BM_ShowTextMainMenu(benchmark::State& state) {
  kvtest::Rig rig;
  kv::Door& door = rig.remoteDoor();
  // One string is refilled for each call, so its storage is reused and the shared table stays as
  // it is.
  std::string text;
  int64_t bytes = 0;
  for (auto _ : state) {
    for (const Line& l : menu()) {
      text = l.text;
      kv::SHOWTEXT(door, text,
                   {.fore = l.fore,
                    .bell = l.bell,
                    .row = l.row,
                    .col = l.col,
                    .newline = l.newline,
                    .centre = true});
    }
    // Must come before the count: text still in the line buffer would be missing from
    // rig.line.sent and would fall into the next pass.
    door.com->flush();
    bytes += static_cast<int64_t>(rig.line.sent.size());
    rig.line.sent.clear();  // keeps the fake line's record from growing
  }
  // An item is one menu line, seven to a pass.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(menu().size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ShowTextMainMenu);

// The first menu row's text through the interpreter alone, to set against the whole SHOWTEXT path
// above.
void BM_ColourCodesMenuLine(benchmark::State& state) {
  const std::string text = "}L}{){~ist Available Files~";
  for (auto _ : state) benchmark::DoNotOptimize(kv::colourCodes(text, 15, 0, 0, false, true));
}
BENCHMARK(BM_ColourCodesMenuLine);

}  // namespace

BENCHMARK_MAIN();
