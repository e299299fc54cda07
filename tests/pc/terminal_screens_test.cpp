// The sysop's ncurses terminals as the door has them: the local console and
// an attached sysop in one process, each drawn into a memory file and read
// back through a terminal emulator (libvterm). Every frame, as "only the
// cells that changed", must leave a terminal showing exactly what one drawn
// from nothing shows for the same screen, glyphs and colours alike; and one
// terminal that ends or changes size must not stop or shrink another.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/screen.h"
#include "pc/terminal.h"
#include "support/picture.h"

namespace {

// A terminal elsewhere, as an attached sysop's is: ncurses draws into a
// memory file and reads keys from a pipe.
class DrawnTerminal {
 public:
  explicit DrawnTerminal(int rows = 25, int cols = 80) {
    const int fd = ::memfd_create("kv-frames", MFD_CLOEXEC);
    int keys[2] = {-1, -1};
    if (fd < 0 || ::pipe(keys) != 0) throw std::runtime_error("memfd_create or pipe");
    fd_ = fd;
    out_ = ::fdopen(fd, "w");
    in_ = ::fdopen(keys[0], "r");
    keys_ = keys[1];
    term_ = pc::openNcursesTerminalOn(in_, out_, "xterm", rows, cols);
  }
  ~DrawnTerminal() {
    term_.reset();  // before the files it draws into
    std::fclose(out_);
    std::fclose(in_);
    ::close(keys_);
  }
  pc::Terminal& term() { return *term_; }
  // What one show() sends.
  std::string show(const pc::Screen& s) {
    term_->show(s);
    return take();
  }
  std::string take() {
    std::fflush(out_);
    struct stat st {};
    ::fstat(fd_, &st);
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    if (!bytes.empty() && ::pread(fd_, bytes.data(), bytes.size(), 0) < 0) bytes.clear();
    [[maybe_unused]] int r = ::ftruncate(fd_, 0);
    ::lseek(fd_, 0, SEEK_SET);
    return bytes;
  }
  void type(const std::string& k) {
    ASSERT_EQ(::write(keys_, k.data(), k.size()), static_cast<ssize_t>(k.size()));
  }

 private:
  int fd_ = -1, keys_ = -1;
  FILE* out_ = nullptr;
  FILE* in_ = nullptr;
  std::unique_ptr<pc::Terminal> term_;
};

#ifdef KV_HAVE_VTERM
using kvtest::Picture;
#endif

// The door's main menu in short: a cleared screen in 15 on 0, a framed
// block of text in rows 1-13, the prompt on row 16.
void menu(pc::Console& con) {
  con.setColor(15, 0);
  con.write("\x1b[2J");
  for (int r = 1; r <= 13; ++r) {
    con.locate(r, 1);
    con.write("\x1b[1;36m\xba  line " + std::to_string(r) + " of the menu  \xba\x1b[0m");
  }
  con.locate(16, 34);
  con.write("\x1b[0;1;33mCommand \x1b[0;1;31m>\x1b[0m");
}

// The menu's echo of a key it does not know: black on black at the cursor,
// then the line end, which scrolls rows 1-23 once the cursor is on row 23.
void echo(pc::Console& con, char key) {
  con.locate(con.screen().cursorRow(), con.screen().cursorCol());
  con.write(std::string("\x1b[0;30;40m") + key + "\x1b[0m");
  con.setColor(15, 0);
  con.write("\r\n");
}

// The status lines, written with the text area widened to 1-25.
void status(pc::Console& con, const std::string& clock) {
  pc::Screen& s = con.screen();
  s.setTextArea(1, 25);
  con.setColor(0, 7);
  con.locate(24, 1);
  con.write("1 (38400E) JOHN DOE" + std::string(56, ' ') + clock);
  con.locate(25, 1);
  con.write("HOME=Help" + std::string(70, ' ') + "X");
  s.setTextArea(1, 23);
  con.setColor(15, 0);
  con.locate(23, 1);
}

using Step = std::function<void(pc::Console&)>;

std::vector<Step> keys(const std::string& typed) {
  std::vector<Step> steps;
  for (char k : typed) steps.emplace_back([k](pc::Console& con) { echo(con, k); });
  return steps;
}

struct FrameCase {
  const char* name;
  std::vector<Step> steps;  // each a change to the screen, then a frame
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

std::vector<FrameCase> frameCases() {
  std::vector<FrameCase> all;
  // The echo reaches row 23 after 7 keys; every key after that scrolls.
  FrameCase menuAway{"MenuEchoScrollsTheMenuAway", {menu}};
  for (Step& s : keys("abcefhijkmnopstuvwxyzabcefhijk")) menuAway.steps.push_back(s);
  all.push_back(menuAway);
  // Once every row is the same echo, a scroll brings rows just like them.
  FrameCase alike{"SameKeyUntilEveryRowIsAlike", {menu}};
  for (Step& s : keys(std::string(40, 'x'))) alike.steps.push_back(s);
  all.push_back(alike);
  FrameCase withStatus{"StatusLinesBetweenScrolls", {menu}};
  int minute = 0;
  for (Step& s : keys("abcefhijkmnop")) {
    withStatus.steps.push_back(s);
    const std::string clock = "14:0" + std::to_string(++minute % 10);
    withStatus.steps.emplace_back([clock](pc::Console& c) { status(c, clock); });
  }
  all.push_back(withStatus);
  // Text up to column 80 of row 23, then more: it wraps first and scrolls.
  FrameCase wrap{"TextPastColumn80OfRow23", {menu}};
  wrap.steps.emplace_back([](pc::Console& c) {
    c.locate(23, 1);
    c.setColor(14, 1);
    c.write(std::string(80, '='));
  });
  wrap.steps.emplace_back([](pc::Console& c) { c.write("more"); });
  wrap.steps.emplace_back([](pc::Console& c) { c.write("\r\n\r\nand more\r\n"); });
  all.push_back(wrap);
  FrameCase block{"ScrollsOfSeveralRows", {menu}};
  block.steps.emplace_back([](pc::Console& c) { c.screen().scrollUp(1, 23, 5, 0x1F); });
  block.steps.emplace_back([](pc::Console& c) { c.screen().scrollUp(3, 20, 2, 0x00); });
  block.steps.emplace_back([](pc::Console& c) { c.screen().clearRows(4, 9, 0x07); });
  block.steps.emplace_back([](pc::Console& c) { c.screen().scrollUp(1, 23, 23, 0x07); });
  all.push_back(block);
  return all;
}

class TerminalFrames : public ::testing::TestWithParam<FrameCase> {};

// A fresh terminal for each frame lives and ends beside the sysop's, as an
// attached sysop does beside the local console.
TEST_P(TerminalFrames, EachFrameLeavesWhatAFreshTerminalShows) {
#ifndef KV_HAVE_VTERM
  GTEST_SKIP() << "libvterm is not installed";
#else
  pc::Screen screen;
  pc::Console con(screen);
  DrawnTerminal sysop;
  Picture seen;
  seen.feed(sysop.show(screen));
  int step = 0;
  for (const Step& change : GetParam().steps) {
    ++step;
    const std::string before = seen.all();
    const auto cursorBefore = seen.cursor();
    change(con);
    const std::string frame = sysop.show(screen);
    seen.feed(frame);

    Picture fresh;
    {
      DrawnTerminal from;
      fresh.feed(from.show(screen));
    }
    for (int r = 1; r <= 25; ++r)
      ASSERT_EQ(seen.row(r), fresh.row(r)) << "step " << step << ", row " << r;
    EXPECT_EQ(seen.cursor(), fresh.cursor()) << "step " << step;
    // Only a frame that changes what the terminal shows sends anything.
    if (seen.all() == before && seen.cursor() == cursorBefore)
      EXPECT_EQ(frame, "") << "step " << step;
    else
      EXPECT_NE(frame, "") << "step " << step;
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Scrolls, TerminalFrames, ::testing::ValuesIn(frameCases()),
                         [](const ::testing::TestParamInfo<FrameCase>& p) { return p.param.name; });

// What the other terminal (the attached sysop's) does while the first one
// (the local console, 80x25) goes on.
struct OtherCase {
  const char* name;
  int rows, cols;   // its size when it comes
  int resizeTo[2];  // then a new size from its side ({0, 0}: none)
  bool ends;        // it goes away again
  int times;        // how often it comes
};

void PrintTo(const OtherCase& c, std::ostream* os) { *os << c.name; }

const OtherCase kOthers[] = {
    {"ComesAndGoes", 25, 80, {0, 0}, true, 1},
    {"ComesAndGoesTwice", 25, 80, {0, 0}, true, 2},
    {"SmallerAndStays", 24, 80, {0, 0}, false, 1},
    {"LargerThenSmallerThenGoes", 50, 132, {24, 80}, true, 1},
    {"SmallerThenLargerAndStays", 24, 80, {60, 160}, false, 1},
};

class TwoTerminals : public ::testing::TestWithParam<OtherCase> {};

TEST_P(TwoTerminals, TheFirstGoesOnDrawingReadingKeysAndKnowsItsOwnSize) {
#ifndef KV_HAVE_VTERM
  GTEST_SKIP() << "libvterm is not installed";
#else
  const OtherCase& c = GetParam();
  pc::Screen screen;
  pc::Console con(screen);
  menu(con);
  status(con, "14:00");
  DrawnTerminal local;
  Picture seen;
  seen.feed(local.show(screen));

  std::unique_ptr<DrawnTerminal> other;
  std::unique_ptr<Picture> otherSeen;
  for (int i = 0; i < c.times; ++i) {
    other = std::make_unique<DrawnTerminal>(c.rows, c.cols);
    otherSeen = std::make_unique<Picture>(c.rows, c.cols);
    otherSeen->feed(other->show(screen));
    if (c.resizeTo[0] > 0) {
      other->term().resize(c.resizeTo[0], c.resizeTo[1]);
      otherSeen = std::make_unique<Picture>(c.resizeTo[0], c.resizeTo[1]);
      otherSeen->feed(other->show(screen));
    }
    // Both follow the screen while both live (the text area: a small
    // terminal says on its last row what it cannot show).
    for (Step& s : keys("abcefhijk")) s(con);
    status(con, "14:0" + std::to_string(i + 1));
    seen.feed(local.show(screen));
    otherSeen->feed(other->show(screen));
    for (int r = 1; r <= 23; ++r)
      EXPECT_EQ(otherSeen->row(r).substr(0, seen.row(r).size()), seen.row(r))
          << "the other terminal, row " << r;
    if (c.ends) other.reset();
  }

  // The first one still draws each frame, row 25 included ...
  for (Step& s : keys("mnopstuvwxyz")) {
    s(con);
    seen.feed(local.show(screen));
  }
  status(con, "14:59");
  seen.feed(local.show(screen));
  Picture fresh;
  {
    DrawnTerminal from;
    fresh.feed(from.show(screen));
  }
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(seen.row(r), fresh.row(r)) << "row " << r;
  EXPECT_EQ(seen.cursor(), fresh.cursor());
  // ... says nothing of a size it does not have ...
  EXPECT_EQ(local.term().takeSizeNote(), "");
  // ... and takes its own keys.
  local.type("k");
  EXPECT_EQ(local.term().readKey(), "k");
#endif
}

INSTANTIATE_TEST_SUITE_P(Others, TwoTerminals, ::testing::ValuesIn(kOthers),
                         [](const ::testing::TestParamInfo<OtherCase>& p) { return p.param.name; });

}  // namespace
