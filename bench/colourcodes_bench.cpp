// The colour-code interpreter alone (no screen, no line), on the kinds of
// text the door shows: menu lines, the prompt, a plain screen-wide line, an
// echoed key, and lines thick with codes, with and without ANSI.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "screen/display.h"

namespace {

struct Text {
  const char* label;
  std::string text;
  int16_t fore, back, blink;
  bool literal, ansi;
};

const std::vector<Text>& texts() {
  static const std::vector<Text> t = {
      {"menu line", "}Q}{){~uit Back To~ ^The Tape Vault BBS^", 12, 0, 0, false, true},
      {"prompt", "{Command{ @>@", 15, 0, 0, false, true},
      {"minutes left", "`Minutes Left:` 45", 15, 0, 0, false, true},
      {"plain 79", std::string(79, '\xcd'), 9, 0, 0, false, true},
      {"echoed key", "x", 0, 0, 0, true, true},
      {"blinking", "%^Please Try Again Later.%^", 15, 0, 1, false, true},
      {"dense", "*}a*}b{c{d)e)f~g~h^i^j`k`l@m@n|o|p}q}r{s{t)u)v~w~x^y^z`A`B@C@D|E|F", 7, 1, 0,
       false, true},
      {"menu line, no ANSI", "}Q}{){~uit Back To~ ^The Tape Vault BBS^", 12, 0, 0, false, false},
  };
  return t;
}

void BM_ColourCodes(benchmark::State& state) {
  const Text& t = texts()[static_cast<size_t>(state.range(0))];
  int64_t bytes = 0;
  for (auto _ : state) {
    kv::ShownText shown = kv::colourCodes(t.text, t.fore, t.back, t.blink, t.literal, t.ansi);
    bytes += static_cast<int64_t>(shown.coloured.size());
    benchmark::DoNotOptimize(shown);
  }
  state.SetLabel(t.label);
  state.SetBytesProcessed(bytes);  // coloured output produced
}
BENCHMARK(BM_ColourCodes)->Apply([](benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < texts().size(); ++i) b->Arg(static_cast<int64_t>(i));
});

}  // namespace
