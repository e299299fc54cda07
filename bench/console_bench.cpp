// The local console fed as SHOWFILE feeds it: ANSI art in 8 KiB pieces (a
// colour every few characters, cursor moves, blocks and shades, 80-column
// lines), plain text lines, and the art again with the sysop's ncurses
// terminal drawing the screen after every piece on a pseudo-terminal that a
// thread drains. Bytes per second here against the line's speed says what
// the local screen costs per MB shown.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "pc/console.h"
#include "pc/screen.h"
#include "pc/terminal.h"

namespace {

constexpr size_t kPiece = 8192;

// About 1 MB of drawing-program output, the same every run.
const std::string& art() {
  static const std::string bytes = [] {
    std::mt19937 rng(1994);
    std::string s;
    const char* const glyphs = "\xDB\xB0\xB1\xB2\xDC\xDF\xC4\xCD\xBA\xB3 .:oO#";
    while (s.size() < (1u << 20)) {
      int col = 1;
      while (col < 80) {
        if (rng() % 8 == 0) {
          const int skip = 1 + static_cast<int>(rng() % 6);
          s += "\x1b[" + std::to_string(skip) + "C";
          col += skip;
          continue;
        }
        s += "\x1b[" + std::to_string(rng() % 2) + ";" + std::to_string(30 + rng() % 8) + ";" +
             std::to_string(40 + rng() % 8) + "m";
        const int run = 1 + static_cast<int>(rng() % 10);
        for (int i = 0; i < run && col <= 80; ++i, ++col) s += glyphs[rng() % 15];
      }
      s += "\x1b[0m\r\n";
    }
    return s;
  }();
  return bytes;
}

// About 1 MB of plain text lines.
const std::string& text() {
  static const std::string bytes = [] {
    std::string s;
    for (int n = 0; s.size() < (1u << 20); ++n)
      s += "Line " + std::to_string(n) + " of a plain text file, shown line by line as it is.\r\n";
    return s;
  }();
  return bytes;
}

void feed(pc::Console& con, std::string_view bytes) {
  for (size_t at = 0; at < bytes.size(); at += kPiece) con.write(bytes.substr(at, kPiece));
}

void BM_ConsoleFeedArt(benchmark::State& state) {
  pc::Screen screen;
  pc::Console con(screen);
  for (auto _ : state) feed(con, art());
  benchmark::DoNotOptimize(screen.cell(1, 1));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(art().size()));
}
BENCHMARK(BM_ConsoleFeedArt)->Unit(benchmark::kMillisecond);

void BM_ConsoleFeedText(benchmark::State& state) {
  pc::Screen screen;
  pc::Console con(screen);
  for (auto _ : state) feed(con, text());
  benchmark::DoNotOptimize(screen.cell(1, 1));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text().size()));
}
BENCHMARK(BM_ConsoleFeedText)->Unit(benchmark::kMillisecond);

// A pseudo-terminal for the sysop's terminal, drained by a thread.
class DrainedPty {
 public:
  DrainedPty() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    char name[256] = {};
    ok_ = ::openpty(&master_, &slave_, name, nullptr, &ws) == 0;
    name_ = name;
    if (ok_)
      drain_ = std::thread([this] {
        char buf[65536];
        while (!stop_) {
          pollfd p{master_, POLLIN, 0};
          if (::poll(&p, 1, 20) > 0 && ::read(master_, buf, sizeof buf) <= 0) break;
        }
      });
  }
  ~DrainedPty() {
    stop_ = true;
    if (drain_.joinable()) drain_.join();
    if (ok_) {
      ::close(master_);
      ::close(slave_);
    }
  }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }

 private:
  int master_ = -1, slave_ = -1;
  bool ok_ = false;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread drain_;
};

void BM_ConsoleFeedArtWithSysopTerminal(benchmark::State& state) {
  DrainedPty pty;
  if (!pty.ok()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  ::setenv("TERM", "xterm", 1);
  std::unique_ptr<pc::Terminal> term = pc::openNcursesTerminal(pty.name(), "xterm");
  pc::Screen screen;
  pc::Console con(screen);
  const std::string_view bytes = art();
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += kPiece) {
      con.write(bytes.substr(at, kPiece));
      term->show(screen);
    }
  }
  term->restore();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ConsoleFeedArtWithSysopTerminal)->Unit(benchmark::kMillisecond);

}  // namespace
