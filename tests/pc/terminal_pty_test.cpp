// The sysop's ncurses terminal on a real pseudo-terminal: the keys a
// TERM=xterm terminal sends become DOS key strings; the screen model reaches
// the terminal as its glyphs and colours, and only what changed is sent
// again; every way out puts the terminal back.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "pc/clock.h"
#include "pc/cp437.h"
#include "pc/error.h"
#include "pc/screen.h"
#include "pc/terminal.h"
#include "pc/wait.h"
#include "support/fakes.h"

#ifdef KV_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal of 25x80 whose master side the test plays.
class Pty {
 public:
  Pty() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    name_ = name;
  }
  ~Pty() {
    stopReader();
    ::close(master_);
    ::close(slave_);
  }
  const std::string& slaveName() const { return name_; }
  int slaveFd() const { return slave_; }
  int masterFd() const { return master_; }

  void type(const std::string& bytes) const {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Collects what the terminal side writes, so ncurses never blocks on a full pty.
  void startReader() {
    stop_ = false;
    reader_ = std::thread([this] {
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lock(m_);
        got_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  // The far side goes away, as when the sysop's session ends.
  void hangUp() {
    stopReader();
    ::close(master_);
    master_ = -1;
  }
  void stopReader() {
    if (!reader_.joinable()) return;
    stop_ = true;
    reader_.join();
  }
  // Everything received since the last call, once the output has gone quiet.
  std::string settle() {
    size_t last = SIZE_MAX;
    for (int i = 0; i < 300; ++i) {
      std::this_thread::sleep_for(10ms);
      std::lock_guard<std::mutex> lock(m_);
      if (got_.size() == last) break;
      last = got_.size();
    }
    std::lock_guard<std::mutex> lock(m_);
    std::string out;
    out.swap(got_);
    return out;
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string name_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string got_;
};

class TerminalPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TERM", "xterm", 1);
    pty.startReader();
    term = pc::openNcursesTerminal(pty.slaveName(), "xterm");
    pty.settle();
  }
  void TearDown() override {
    term.reset();
    pty.stopReader();
  }
  // The next key, waiting (a bounded while) for it to arrive.
  std::string nextKey() {
    for (int i = 0; i < 400; ++i) {
      std::string k = term->readKey();
      if (!k.empty()) return k;
      std::this_thread::sleep_for(5ms);
    }
    return "";
  }
  Pty pty;
  std::unique_ptr<pc::Terminal> term;
};

std::string visible(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 32 || c >= 127)
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else
      out += static_cast<char>(c);
  }
  return out;
}

TEST_F(TerminalPtyTest, KeysBecomeDosKeyStrings) {
  struct Case {
    std::string sent, want;
  };
  const Case cases[] = {
      {"\x1b[A", pc::key::Up},
      {"\x1bOA", pc::key::Up},
      {"\x1b[B", pc::key::Down},
      {"\x1b[D", pc::key::Left},
      {"\x1b[C", pc::key::Right},
      {"\x1bOH", pc::key::Home},
      {"\x1b[H", pc::key::Home},
      {"\x1bOP", pc::key::F1},
      {"\x1bOR", pc::key::F3},
      {"\x1bOS", pc::key::F4},
      {"\x1b[15~", pc::key::F5},
      {"\x1b[18~", pc::key::F7},
      {"\x1b[19~", pc::key::F8},
      {"\x1b[20~", pc::key::F9},
      {"\x1b[21~", pc::key::F10},
      {"\x1bx", pc::key::AltX},
      {"\x1bX", pc::key::AltX},
      {"\x1bn", pc::key::AltN},
      {"\x1b", pc::key::Esc},
      {"\r", pc::key::Enter},
      {"\n", pc::key::Enter},
      {"\x7f", pc::key::Backspace},
      {"\b", pc::key::Backspace},
      {"a", "a"},
      {"Z", "Z"},
      {"\x03", "\x03"},
      {"\xc3\xa9", "\x82"},      // é
      {"\xe2\x96\x91", "\xb0"},  // a light shade
      {"\xe2\x82\xac"
       "b",
       "b"},  // the euro sign is not in the PC's set: dropped
  };
  for (const Case& k : cases) {
    pty.type(k.sent);
    EXPECT_EQ(visible(nextKey()), visible(k.want)) << visible(k.sent);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(term->readKey(), "") << "a key too many";
}

TEST_F(TerminalPtyTest, ReadKeyDoesNotWaitAndKeysComeInOrder) {
  EXPECT_EQ(term->readKey(), "");
  EXPECT_GE(term->waitFd(), 0);
  pty.type("ab\x1b[A\rc");
  EXPECT_EQ(nextKey(), "a");
  EXPECT_EQ(nextKey(), "b");
  EXPECT_EQ(nextKey(), pc::key::Up);
  EXPECT_EQ(nextKey(), pc::key::Enter);
  EXPECT_EQ(nextKey(), "c");
  EXPECT_EQ(term->readKey(), "");
}

TEST_F(TerminalPtyTest, AWakeForKeysTakesThemInSoTheNextWaitSleeps) {
  // A key pressed while the door is in a pause: the wait wakes once, the
  // key is kept, and the wait does not wake again for it.
  pc::RealClock clock;
  pc::RealWait wait(clock);
  wait.add(term.get());
  pty.type("q");
  EXPECT_TRUE(wait.until(clock.monotonicMs() + 2000));
  EXPECT_FALSE(wait.until(clock.monotonicMs() + 100));
  EXPECT_EQ(term->readKey(), "q");
  EXPECT_EQ(term->readKey(), "");
}

TEST_F(TerminalPtyTest, AConsoleThatHangsUpStopsWakingTheWait) {
  pc::RealClock clock;
  pc::RealWait wait(clock);
  wait.add(term.get());
  pty.hangUp();
  wait.until(clock.monotonicMs() + 2000);  // wakes for the hang-up
  EXPECT_EQ(term->waitFd(), -1);
  EXPECT_FALSE(wait.until(clock.monotonicMs() + 100)) << "woke again at once";
  EXPECT_EQ(term->readKey(), "");
}

TEST_F(TerminalPtyTest, EscapeFollowedByAnotherKeyGivesBoth) {
  pty.type("\x1bq");
  EXPECT_EQ(nextKey(), pc::key::Esc);
  EXPECT_EQ(nextKey(), "q");
}

pc::Screen sampleScreen() {
  pc::Screen s;
  const std::string box = "\xc9\xcd\xcd\xbb";  // a double-line box top
  for (size_t i = 0; i < box.size(); ++i)
    s.setCell(2, 10 + static_cast<int>(i), pc::Cell{static_cast<uint8_t>(box[i]), 0x1F});
  const std::string hello = "Hello \x82t\xe9";  // é and theta
  for (size_t i = 0; i < hello.size(); ++i)
    s.setCell(5, 1 + static_cast<int>(i), pc::Cell{static_cast<uint8_t>(hello[i]), 0x0E});
  s.setCell(25, 80, pc::Cell{0xB0, 0x84});  // blinking red shade in the last cell
  s.setCursor(5, 3);
  return s;
}

TEST_F(TerminalPtyTest, ShowSendsGlyphsAndThenOnlyChanges) {
  pc::Screen s = sampleScreen();
  term->show(s);
  const std::string first = pty.settle();
  for (const char* glyph :
       {"\xe2\x95\x94", "\xe2\x95\x90", "\xe2\x95\x97", "\xc3\xa9", "\xce\x98", "\xe2\x96\x91"})
    EXPECT_NE(first.find(glyph), std::string::npos) << visible(glyph) << " in " << visible(first);
  EXPECT_NE(first.find("Hello"), std::string::npos);

  term->show(s);
  const std::string again = pty.settle();
  EXPECT_LE(again.size(), 8u) << visible(again);

  s.setCell(2, 11, pc::Cell{'X', 0x1F});
  term->show(s);
  const std::string change = pty.settle();
  EXPECT_NE(change.find('X'), std::string::npos) << visible(change);
  EXPECT_EQ(change.find("Hello"), std::string::npos) << visible(change);
  EXPECT_LT(change.size(), 100u) << visible(change);  // one cell, the cursor, the colours
}

TEST_F(TerminalPtyTest, EachBellOfTheScreenRingsOnceOnTheTerminal) {
  pc::Screen s = sampleScreen();
  const auto bels = [](const std::string& out) { return std::count(out.begin(), out.end(), '\a'); };
  term->show(s);
  EXPECT_EQ(bels(pty.settle()), 0);
  s.teletype('\a', 0x07);
  s.teletype('\a', 0x07);
  term->show(s);
  EXPECT_EQ(bels(pty.settle()), 2);
  term->show(s);
  EXPECT_EQ(bels(pty.settle()), 0) << "rang again for the same bells";
  for (int i = 0; i < 50; ++i) s.teletype('\a', 0x07);
  term->show(s);
  EXPECT_EQ(bels(pty.settle()), 3) << "a burst of bells rings a few times, not fifty";
}

#ifdef KV_HAVE_VTERM
// What a person at the sysop's terminal sees: the output through a terminal emulator.
TEST_F(TerminalPtyTest, TheSysopSeesTheScreensColours) {
  pc::Screen s = sampleScreen();
  s.setCursorVisible(false);
  term->show(s);
  const std::string out = pty.settle();
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 1);
  VTermScreen* vs = vterm_obtain_screen(vt);
  vterm_screen_reset(vs, 1);
  vterm_input_write(vt, out.data(), out.size());
  auto at = [&](int r, int c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(vs, VTermPos{r - 1, c - 1}, &cell);
    return cell;
  };
  struct Case {
    int row, col;
    char32_t ch;
    int fg, bg;
    bool bold, blink;
  };
  // curses colours: 1 red, 3 yellow, 4 blue, 7 white.
  const Case cases[] = {
      {2, 10, 0x2554, 7, 4, true, false},  {2, 13, 0x2557, 7, 4, true, false},
      {5, 1, 'H', 3, 0, true, false},      {5, 7, 0xE9, 3, 0, true, false},
      {25, 80, 0x2591, 1, 0, false, true},
  };
  for (const Case& k : cases) {
    const VTermScreenCell cell = at(k.row, k.col);
    EXPECT_EQ(cell.chars[0], static_cast<uint32_t>(k.ch)) << k.row << "," << k.col;
    EXPECT_EQ(static_cast<bool>(cell.attrs.bold), k.bold) << k.row << "," << k.col;
    EXPECT_EQ(static_cast<bool>(cell.attrs.blink), k.blink) << k.row << "," << k.col;
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg)) << k.row << "," << k.col;
    EXPECT_EQ(cell.fg.indexed.idx % 8, k.fg) << k.row << "," << k.col;
    if (k.bg != 0) {
      ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg)) << k.row << "," << k.col;
      EXPECT_EQ(cell.bg.indexed.idx, k.bg) << k.row << "," << k.col;
    }
  }
  VTermPos cursor{};
  VTermState* st = vterm_obtain_state(vt);
  vterm_state_get_cursorpos(st, &cursor);
  EXPECT_EQ(cursor.row, 4);
  EXPECT_EQ(cursor.col, 2);
  vterm_free(vt);
}
#endif

termios modes(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  return t;
}

TEST(TerminalRestoreTest, RestorePutsTheTerminalBackAndMayBeCalledTwice) {
  ::setenv("TERM", "xterm", 1);
  Pty pty;
  pty.startReader();
  const termios before = modes(pty.slaveFd());
  auto term = pc::openNcursesTerminal(pty.slaveName(), "xterm");
  EXPECT_EQ(modes(pty.slaveFd()).c_lflag & (ICANON | ECHO), 0u);  // raw while open
  term->restore();
  term->restore();
  const termios after = modes(pty.slaveFd());
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_NE(pty.settle().find("\x1b[?1049l"), std::string::npos);  // left the alternate screen
  EXPECT_EQ(term->readKey(), "");
  EXPECT_EQ(term->waitFd(), -1);
  term.reset();
}

TEST(TerminalRestoreTest, SuspendGivesTheTerminalBackAndResumeRedrawsAll) {
  ::setenv("TERM", "xterm", 1);
  Pty pty;
  pty.startReader();
  const termios before = modes(pty.slaveFd());
  auto term = pc::openNcursesTerminal(pty.slaveName(), "xterm");
  pc::Screen s = sampleScreen();
  term->show(s);
  pty.settle();
  term->suspend();
  EXPECT_EQ(modes(pty.slaveFd()).c_lflag, before.c_lflag);  // the shell gets a cooked terminal
  pty.settle();
  term->resume();
  term->show(s);
  const std::string redrawn = pty.settle();
  EXPECT_NE(redrawn.find("Hello"), std::string::npos) << visible(redrawn);
  EXPECT_EQ(modes(pty.slaveFd()).c_lflag & (ICANON | ECHO), 0u);
}

// A child opens the terminal and leaves in the given way without calling
// restore; the terminal must be back in its own modes afterwards.
void leaveWithoutRestore(void (*leave)()) {
  ::setenv("TERM", "xterm", 1);
  Pty pty;  // no reader thread: the child must fork from a single thread
  const termios before = modes(pty.slaveFd());
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto term = pc::openNcursesTerminal(pty.slaveName(), "xterm");
    pc::Screen s;
    term->show(s);
    leave();
    ::_exit(3);
  }
  std::string out;
  int status = 0;
  for (;;) {
    pollfd p{pty.masterFd(), POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) {
      char buf[4096];
      const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos) << visible(out);
  const termios after = modes(pty.slaveFd());
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

// ncurses would take SIGTSTP over and block it around every refresh (two
// system calls a key on a console): the door's disposition stays its own.
// In a child, so that the first screen of the process is the one tested.
TEST(TerminalSignalsTest, TheSuspendSignalIsLeftAsTheDoorHasIt) {
  ::setenv("TERM", "xterm", 1);
  Pty pty;  // no reader thread: the child must fork from a single thread
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGTSTP, SIG_DFL);
    auto term = pc::openNcursesTerminal(pty.slaveName(), "xterm");
    pc::Screen s;
    s.setCell(1, 1, {'x', 0x07});
    term->show(s);
    struct sigaction now {};
    ::sigaction(SIGTSTP, nullptr, &now);
    term->restore();
    ::_exit(now.sa_handler == SIG_DFL ? 0 : 1);
  }
  int status = -1;
  for (;;) {
    char buf[4096];
    pollfd p{pty.masterFd(), POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && ::read(pty.masterFd(), buf, sizeof buf) > 0) continue;
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "ncurses holds SIGTSTP";
}

TEST(TerminalRestoreTest, ExitRestores) {
  leaveWithoutRestore([] { std::exit(0); });
}

TEST(TerminalRestoreTest, AnUncaughtExceptionRestores) {
  leaveWithoutRestore([] {
    ::signal(SIGABRT, SIG_DFL);
    std::thread([] { throw std::runtime_error("boom"); }).join();
  });
}

TEST(MakeTerminalTest, ChoosesByTheSettings) {
  ::setenv("TERM", "xterm", 1);
  Pty pty;
  pty.startReader();
  {
    pc::FakeEnv env;
    env.vars["KVARN_CONSOLE"] = "none";
    EXPECT_TRUE(pc::makeTerminal(pc::Settings::read(env))->headless());
  }
  {
    pc::FakeEnv env;
    env.vars["KVARN_CONSOLE"] = pty.slaveName();
    env.vars["KVARN_COM1"] = "stdio";  // an explicit device wins
    auto t = pc::makeTerminal(pc::Settings::read(env));
    EXPECT_FALSE(t->headless());
    EXPECT_GE(t->waitFd(), 0);
  }
  for (const char* com : {"KVARN_COM1", "KVARN_COM2", "KVARN_COM3", "KVARN_COM4"}) {
    pc::FakeEnv env;
    env.vars[com] = "stdio";
    EXPECT_TRUE(pc::makeTerminal(pc::Settings::read(env))->headless()) << com;
  }
}

TEST(MakeTerminalTest, AConsoleThatCannotBeOpenedIsError68NamingTheSetting) {
  ::setenv("TERM", "xterm", 1);
  for (const char* device : {"/nonexistent/tty9", "/dev/null"}) {
    pc::FakeEnv env;
    env.vars["KVARN_CONSOLE"] = device;
    try {
      pc::makeTerminal(pc::Settings::read(env));
      ADD_FAILURE() << device << " opened";
    } catch (const pc::DosError& e) {
      EXPECT_EQ(e.number(), pc::err::DeviceUnavailable) << device;
      EXPECT_NE(std::string(e.what()).find("KVARN_CONSOLE"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(device), std::string::npos) << e.what();
    }
  }
}

TEST(MakeTerminalTest, AnUnknownTerminalTypeIsError68) {
  Pty pty;
  try {
    pc::openNcursesTerminal(pty.slaveName(), "no-such-terminal-kind");
    ADD_FAILURE() << "opened";
  } catch (const pc::DosError& e) {
    EXPECT_EQ(e.number(), pc::err::DeviceUnavailable);
    EXPECT_NE(std::string(e.what()).find("no-such-terminal-kind"), std::string::npos) << e.what();
  }
}

}  // namespace
