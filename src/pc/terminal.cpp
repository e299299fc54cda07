// The sysop's terminal.
//
// Principles of operation: the door's local screen is the Screen model; this
// file only shows it. show() compares the model with the last frame it drew
// and hands ncurses the cells that changed (ncurses then sends the least it
// can). Keys are read without waiting and turned into DOS key strings. Every
// way out of the program (destructor, exit, an uncaught exception) puts the
// terminal back as it was found.
//
// Several terminals at once (the local console and an attached sysop):
// ncurses keeps the windows of every screen in one list, so delscreen() of
// one screen frees the windows of all of them and resize_term() on one
// resizes the others' too. A terminal that ends while others live is
// therefore only retired (its screen deleted once no terminal is left), each
// keeps its own size instead of LINES and COLS, and after a resize the
// others' windows are put back to their own size.
#include "pc/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>

#include "pc/comport.h"
#include "pc/cp437.h"
#include "pc/error.h"
#include "pc/wait.h"

namespace pc {

// ---- the fake -------------------------------------------------------------

// ---- ncurses --------------------------------------------------------------

namespace {

class NcursesTerminal;

// Every open terminal, so that exit() and std::terminate can restore them.
std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
std::set<NcursesTerminal*>& registry() {
  static std::set<NcursesTerminal*> r;
  return r;
}
// Screens of terminals that ended while others lived, for delscreen() once
// no terminal is left (under registryMutex). Never destroyed: a terminal
// may end during the program's exit.
std::vector<SCREEN*>& retired() {
  static auto* r = new std::vector<SCREEN*>;
  return *r;
}
void restoreAll();
std::terminate_handler previousTerminate = nullptr;
void onTerminate() {
  restoreAll();
  if (previousTerminate) previousTerminate();
  std::abort();
}
void installExitHooks() {
  static bool done = false;
  if (done) return;
  done = true;
  std::atexit(restoreAll);
  previousTerminate = std::set_terminate(onTerminate);
}

// PC colour order (blue, green, cyan, red ...) to curses colour numbers.
constexpr short PcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                 COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Colour pair for a foreground/background pair (each 0-7). Pair 0 is the
// terminal's own default and cannot be set, so grey on black, the door's
// usual colour, takes it, and black on black takes number 7.
short pairFor(int fg, int bg) {
  const int p = bg * 8 + fg;
  if (p == 7) return 0;
  if (p == 0) return 7;
  return static_cast<short>(p);
}

// A UTF-8 locale for the wide-character calls; the door's own byte strings
// are not affected by LC_CTYPE (they are compared and upper-cased as ASCII).
void useUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

// ncurses takes SIGTSTP over when it finds it at its default, and then
// blocks it with two rt_sigaction calls around every refresh: two system
// calls a key on a console. Finding it ignored while the screen is made, it
// leaves the signal alone for good; the door's own disposition is put back
// at once. (In raw mode the sysop's Ctrl-Z is a key, not this signal.)
SCREEN* newScreen(const char* type, FILE* out, FILE* in) {
  struct sigaction ignore {};
  struct sigaction found {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool swapped = ::sigaction(SIGTSTP, &ignore, &found) == 0;
  SCREEN* s = newterm(type, out, in);
  if (swapped) ::sigaction(SIGTSTP, &found, nullptr);
  return s;
}

std::string ext(char scan) { return std::string(1, '\0') + scan; }

// SIGWINCHes seen. ncurses would turn one into a KEY_RESIZE only when it
// reads a key, and the door reads the console only when the wait found a
// key there: a console shrunk while the door waits went unnoticed. Each
// frame looks at this count instead.
std::atomic<unsigned> g_winches{0};
extern "C" void onWinch(int) {
  g_winches.fetch_add(1, std::memory_order_relaxed);
  interruptWait();
}
void followWinches() {
  struct sigaction sa {};
  sa.sa_handler = onWinch;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // the wait wakes (EINTR) and the next frame follows the size
  ::sigaction(SIGWINCH, &sa, nullptr);
}

// What a terminal of cols x rows cannot show of the 80x25 screen.
std::string sizeNote(int cols, int rows) {
  std::string lost;
  if (rows == Screen::Rows - 1)
    lost = "row 25 (minutes left, clock, HOME=Help)";
  else if (rows < Screen::Rows)
    lost = "rows " + std::to_string(std::max(rows + 1, 1)) + "-25 (the status lines)";
  if (cols < Screen::Cols)
    lost += (lost.empty() ? "columns " : " and columns ") + std::to_string(std::max(cols + 1, 1)) +
            "-80";
  return "Sysop terminal " + std::to_string(cols) + "x" + std::to_string(rows) + ": " + lost +
         " not shown";
}

class NcursesTerminal : public Terminal {
 public:
  NcursesTerminal(const std::string& device, const std::string& type) {
    const std::string what = device.empty() ? "the door's terminal" : "KVARN_CONSOLE=" + device;
    int fd = -1;
    if (device.empty()) {
      in_ = stdin;
      out_ = stdout;
      inFd_ = 0;
    } else {
      fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) {
        const int e = errno;
        throw DosError(err::DeviceUnavailable, what + ": " + std::strerror(e));
      }
      if (!::isatty(fd)) {
        ::close(fd);
        throw DosError(err::DeviceUnavailable, what + ": not a terminal");
      }
      const int fd2 = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      out_ = fd2 >= 0 ? ::fdopen(fd, "w") : nullptr;
      in_ = out_ ? ::fdopen(fd2, "r") : nullptr;
      if (!in_ || !out_) {
        if (out_)
          std::fclose(out_);
        else
          ::close(fd);
        if (fd2 >= 0 && !in_) ::close(fd2);
        throw DosError(err::DeviceUnavailable, what + ": cannot be opened");
      }
      owned_ = true;
      inFd_ = fd2;
    }
    useUtf8Locale();
    // A lone Esc must not wait a second to be told from an escape sequence.
    set_escdelay(25);
    scr_ = newScreen(type.empty() ? nullptr : type.c_str(), out_, in_);
    if (!scr_) {
      closeFiles();
      throw DosError(err::DeviceUnavailable,
                     what + ": TERM=" + type + " is not a known terminal type");
    }
    // The size newterm just found, before another screen changes LINES and COLS.
    rows_ = LINES;
    cols_ = COLS;
    setUp();
    followWinches();
    seenWinches_ = g_winches.load(std::memory_order_relaxed);
  }

  // A terminal that is not a device of this machine (an attached sysop):
  // ncurses draws into `out` and reads keys from `in`, both owned by the
  // caller, for a terminal of `type` with the size given.
  NcursesTerminal(FILE* in, FILE* out, const std::string& type, int rows, int cols)
      : in_(in), out_(out), inFd_(::fileno(in)), fixedRows_(rows), fixedCols_(cols) {
    useUtf8Locale();
    set_escdelay(25);
    scr_ = newScreen(type.c_str(), out_, in_);
    if (!scr_) throw DosError(err::DeviceUnavailable, type + " is not a known terminal type");
    set_term(scr_);
    // No device to ask: the size is the one the other side reported. Keys
    // waiting on the pipe must not hold a frame back.
    resize_term(rows, cols);
    typeahead(-1);
    setUp();
    resized();
  }

  void setUp() {
    set_term(scr_);
    set_escdelay(25);
    raw();
    noecho();
    nonl();
    nodelay(stdscr, TRUE);
    // Drawing does not look for typeahead: the wait tells when keys come.
    typeahead(-1);
    keypad(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    // The cursor keys in both the normal and the application forms, and the
    // function keys as other common terminals send them.
    static const std::pair<const char*, int> extra[] = {
        {"\x1b[A", KEY_UP},     {"\x1b[B", KEY_DOWN},   {"\x1b[C", KEY_RIGHT},
        {"\x1b[D", KEY_LEFT},   {"\x1bOA", KEY_UP},     {"\x1bOB", KEY_DOWN},
        {"\x1bOC", KEY_RIGHT},  {"\x1bOD", KEY_LEFT},   {"\x1b[H", KEY_HOME},
        {"\x1bOH", KEY_HOME},   {"\x1b[1~", KEY_HOME},  {"\x1b[7~", KEY_HOME},
        {"\x1b[F", KEY_END},    {"\x1bOF", KEY_END},    {"\x1b[4~", KEY_END},
        {"\x1b[8~", KEY_END},   {"\x1b[11~", KEY_F(1)}, {"\x1b[12~", KEY_F(2)},
        {"\x1b[13~", KEY_F(3)}, {"\x1b[14~", KEY_F(4)}, {"\x1b[[A", KEY_F(1)},
        {"\x1b[[B", KEY_F(2)},  {"\x1b[[C", KEY_F(3)},  {"\x1b[[D", KEY_F(4)},
        {"\x1b[[E", KEY_F(5)},
    };
    for (const auto& [seq, code] : extra) define_key(seq, code);
    if (has_colors()) {
      start_color();
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 8; ++fg) {
          const short p = pairFor(fg, bg);
          if (p != 0 && p < COLOR_PAIRS) init_pair(p, PcToCurses[fg], PcToCurses[bg]);
        }
      colors_ = true;
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().insert(this);
    installExitHooks();
  }

  ~NcursesTerminal() override {
    restore();
    {
      std::lock_guard<std::mutex> lock(registryMutex());
      registry().erase(this);
      if (scr_ && !registry().empty()) {
        // delscreen() now would take the live terminals' windows with it:
        // this screen only gives back the memory of its own windows.
        set_term(scr_);
        for (WINDOW* w : {stdscr, newscr, curscr})
          if (w) wresize(w, 1, 1);
        retired().push_back(scr_);
      } else if (scr_) {
        delscreen(scr_);
        for (SCREEN* s : retired()) delscreen(s);
        retired().clear();
      }
    }
    closeFiles();
  }

  void show(const Screen& screen) override {
    if (ended_ || suspended_) return;
    if (fixedRows_ == 0) followWindow();
    const bool sameScreen = &screen == lastScreen_;
    const int bells = sameScreen ? screen.bells() - lastBells_ : screen.bells();
    lastBells_ = screen.bells();
    const auto now = std::chrono::steady_clock::now();
    const bool noteEnds = noteShown_ && now >= noteUntil_;
    if (valid_ && sameScreen && screen.generation() == lastGen_ && bells <= 0 && !noteEnds &&
        sizeChecked_)
      return;
    set_term(scr_);
    checkSize(now);
    // The note has had its time: the row under it is drawn again.
    int redrawRow = 0;
    if (noteEnds) {
      noteShown_ = false;
      redrawRow = noteRow_;
    }
    // Each bell the door sounded since the last frame, a few at most: a file
    // full of BEL bytes must not ring for minutes.
    for (int i = 0; i < std::min(bells, kMaxBellsPerFrame); ++i) beep();
    for (int r = 1; r <= Screen::Rows; ++r) {
      for (int c = 1; c <= Screen::Cols; ++c) {
        const Cell cell = screen.cell(r, c);
        Cell& seen = last_[static_cast<size_t>((r - 1) * Screen::Cols + (c - 1))];
        if (valid_ && seen == cell && r != redrawRow) continue;
        seen = cell;
        if (!(noteShown_ && r == noteRow_)) draw(r, c, cell);
      }
    }
    if (noteShown_ && (!valid_ || !noteDrawn_)) drawNote();
    if (!valid_ || screen.cursorVisible() != cursorShown_) {
      curs_set(screen.cursorVisible() ? 1 : 0);
      cursorShown_ = screen.cursorVisible();
    }
    wmove(stdscr, screen.cursorRow() - 1, screen.cursorCol() - 1);
    wnoutrefresh(stdscr);
    doupdate();
    valid_ = true;
    lastScreen_ = &screen;
    lastGen_ = screen.generation();
  }

  std::string readKey() override {
    if (ended_ || suspended_) return "";
    set_term(scr_);
    if (!pending_.empty()) {
      std::string k = std::move(pending_.front());
      pending_.pop_front();
      return k;
    }
    // The wait's poll, or the last read, just found no key: no need to ask.
    if (quietAt_ >= 0 && nowMs() - quietAt_ < kKnownQuietMs) return "";
    return nextKey();
  }

  void polled(short revents) override { quietAt_ = revents == 0 ? nowMs() : -1; }

  void suspend() override {
    if (ended_ || suspended_) return;
    set_term(scr_);
    def_prog_mode();
    endwin();
    suspended_ = true;
  }

  void resume() override {
    if (ended_ || !suspended_) return;
    set_term(scr_);
    reset_prog_mode();
    suspended_ = false;
    // Whatever ran in between has drawn over the screen: paint it all again.
    clearok(curscr, TRUE);
    valid_ = false;
    refresh();
  }

  void restore() override {
    if (ended_) return;
    ended_ = true;
    if (suspended_) return;  // endwin already ran
    set_term(scr_);
    // Leaving the alternate screen takes the door's picture away with it;
    // the sysop must still read why the door ended, so the last frame is
    // written again on the terminal's own screen.
    const char* rmcup = tigetstr("rmcup");
    const bool alternate = rmcup != nullptr && rmcup != reinterpret_cast<char*>(-1) && *rmcup;
    // The terminal's size now: it may have changed since the last frame.
    int rows = rows_, cols = cols_;
    winsize ws{};
    if (fixedRows_ == 0 && ::ioctl(::fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 &&
        ws.ws_col > 0)
      rows = ws.ws_row, cols = ws.ws_col;
    // A terminal that wraps as soon as its last column is written (no
    // xenl) would take that for a line end and the next one for another.
    if (tigetflag("am") > 0 && tigetflag("xenl") <= 0) --cols;
    endwin();
    if (alternate && valid_ && !gone_)
      writeLastFrame(std::clamp(rows, 1, Screen::Rows), std::clamp(cols, 1, Screen::Cols));
  }

  bool headless() const override { return false; }

  void resize(int rows, int cols) override {
    if (ended_ || rows <= 0 || cols <= 0) return;
    if (fixedRows_ > 0) fixedRows_ = rows, fixedCols_ = cols;
    set_term(scr_);
    resize_term(rows, cols);
    valid_ = false;
    noteDrawn_ = false;
    clearok(curscr, TRUE);
    resized();
  }

  std::string takeSizeNote() override {
    if (ended_) return "";
    set_term(scr_);
    checkSize(std::chrono::steady_clock::now());
    return std::exchange(noteForLog_, "");
  }

  int waitFd() const override { return ended_ || gone_ ? -1 : inFd_; }
  // The wait woke for keys the door is not reading now (a pause): take them
  // in, as the BIOS keyboard buffer did, so the next poll sleeps again
  // instead of waking at once for the same bytes.
  void pump() override {
    if (ended_ || suspended_) return;
    set_term(scr_);
    bool any = false;
    for (;;) {
      std::string k = nextKey();
      if (k.empty()) break;
      any = true;
      if (pending_.size() < kMaxPendingKeys) pending_.push_back(std::move(k));
    }
    quietAt_ = nowMs();
    // Woken with no key at all: a console that has hung up would wake
    // every wait at once from now on; stop offering it.
    if (!any) {
      pollfd p{inFd_, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) gone_ = true;
    }
  }

 private:
  static constexpr size_t kMaxPendingKeys = 64;
  static constexpr int64_t kKnownQuietMs = 20;  // as the caller's line (pc/comport)

  static int64_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
  }
  static constexpr int kMaxBellsPerFrame = 3;
  static constexpr std::chrono::seconds kNoteTime{15};

  // Each time the terminal becomes smaller than the screen, or changes size
  // while it is: the note for the size it has now goes on its last row for
  // a while, and to the door's log. Grown to the whole screen, the note goes.
  void checkSize(std::chrono::steady_clock::time_point now) {
    if (suspended_) return;
    sizeChecked_ = true;
    if (rows_ == notedRows_ && cols_ == notedCols_) return;
    notedRows_ = rows_;
    notedCols_ = cols_;
    if (rows_ >= Screen::Rows && cols_ >= Screen::Cols) {
      noteShown_ = false;  // a resize draws the whole screen again
      return;
    }
    noteText_ = sizeNote(cols_, rows_);
    noteForLog_ = noteText_;
    noteRow_ = std::clamp(rows_, 1, Screen::Rows);
    noteShown_ = true;
    noteDrawn_ = false;
    noteUntil_ = now + kNoteTime;
  }

  void drawNote() {
    noteRow_ = std::clamp(rows_, 1, Screen::Rows);
    std::string line = noteText_;
    line.resize(static_cast<size_t>(std::max(0, std::min(cols_, Screen::Cols))), ' ');
    wattr_set(stdscr, A_REVERSE | A_BOLD, 0, nullptr);
    mvwaddnstr(stdscr, noteRow_ - 1, 0, line.c_str(), static_cast<int>(line.size()));
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    noteDrawn_ = true;
  }

  // The last frame drawn, as lines of text with their colours, after the
  // terminal was given back: each row where it stood, blank rows between
  // texts kept; the rows under the text area's last text go (the status
  // lines with them, unless the text reaches them), so what follows on the
  // terminal, a shell prompt, does not scroll a farewell at the top away
  // and the status lines never stand in mid-screen; blanks on black at the
  // end of a row are left out, and the picture is clipped, never wrapped,
  // to the terminal's rows and columns.
  void writeLastFrame(int rows, int cols) {
    const auto blank = [](Cell c) { return c.ch == ' ' && (c.attr & 0xF0) == 0; };
    const auto blankRow = [&](int r) {
      return std::all_of(last_.data() + (r - 1) * Screen::Cols, last_.data() + r * Screen::Cols,
                         blank);
    };
    constexpr int kTextRows = Screen::Rows - 2;
    int lastRow = std::min(rows, kTextRows);
    while (lastRow > 0 && blankRow(lastRow)) --lastRow;
    if (lastRow == kTextRows) {
      lastRow = rows;
      while (lastRow > kTextRows && blankRow(lastRow)) --lastRow;
    }
    std::vector<int> shown;
    for (int r = 1; r <= lastRow; ++r) shown.push_back(r);
    std::string out;
    const auto cap = [&out](const char* name) {
      const char* s = tigetstr(name);
      if (s != nullptr && s != reinterpret_cast<char*>(-1)) out += s;
    };
    const auto colour = [&out](const char* name, int pc) {
      const char* s = tigetstr(name);
      if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
      if (const char* p = tiparm(s, PcToCurses[pc & 7])) out += p;
    };
    for (const int r : shown) {
      const Cell* row = &last_[static_cast<size_t>((r - 1) * Screen::Cols)];
      int end = cols;
      while (end > 0 && blank(row[end - 1])) --end;
      int attr = -1;
      for (int c = 0; c < end; ++c) {
        if (row[c].attr != attr) {
          attr = row[c].attr;
          cap("sgr0");
          if (attr & 0x08) cap("bold");
          if (attr & 0x80) cap("blink");
          if (colors_ && (attr & 0x77) != 0x07) {  // grey on black: the terminal's own colours
            colour("setaf", attr & 0x07);
            colour("setab", (attr >> 4) & 0x07);
          } else if ((attr & 0x70) != 0) {
            cap("rev");
          }
        }
        out += cp437Utf8(row[c].ch);
      }
      if (attr != -1) cap("sgr0");
      out += "\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), out_);
    std::fflush(out_);
  }

  // Keys that mean nothing to the door are skipped; the loop ends because
  // nodelay gives ERR when no key is left.
  std::string nextKey() {
    for (;;) {
      wint_t ch = 0;
      const int r = wget_wch(stdscr, &ch);
      if (r == ERR) return "";
      std::string k = r == KEY_CODE_YES ? fromKeyCode(ch) : fromChar(ch);
      if (!k.empty()) return k;
    }
  }

  void draw(int r, int c, Cell cell) {
    const int fg = cell.attr & 0x07, bg = (cell.attr >> 4) & 0x07;
    attr_t a = A_NORMAL;
    if (cell.attr & 0x08) a |= A_BOLD;
    if (cell.attr & 0x80) a |= A_BLINK;
    short pair = 0;
    if (colors_) {
      pair = pairFor(fg, bg);
      if (pair >= COLOR_PAIRS) pair = 0;
    } else if (bg != 0) {
      a |= A_REVERSE;
    }
    wchar_t wch[2] = {static_cast<wchar_t>(cp437ToUnicode(cell.ch)), 0};
    cchar_t cc;
    setcchar(&cc, wch, a, pair, nullptr);
    // The bottom-right cell reports ERR (the cursor cannot move on) but is drawn.
    mvwadd_wch(stdscr, r - 1, c - 1, &cc);
  }

  // This screen was just resized (LINES and COLS are its size now), and with
  // it the windows of every other screen: those get their own size back and
  // are drawn whole at their next frame.
  void resized() {
    rows_ = LINES;
    cols_ = COLS;
    {
      std::lock_guard<std::mutex> lock(registryMutex());
      for (NcursesTerminal* t : registry())
        if (t != this) t->refit();
    }
    set_term(scr_);
  }

  // The window of this terminal changed size since the last frame: ncurses
  // takes the new size, and everything is drawn again.
  void followWindow() {
    const unsigned w = g_winches.load(std::memory_order_relaxed);
    if (w == seenWinches_) return;
    seenWinches_ = w;
    winsize ws{};
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    if (ws.ws_row == rows_ && ws.ws_col == cols_) return;
    set_term(scr_);
    resize_term(ws.ws_row, ws.ws_col);
    valid_ = false;
    noteDrawn_ = false;
    clearok(curscr, TRUE);
    resized();
  }

  void refit() {
    if (ended_) return;
    set_term(scr_);
    if (getmaxy(stdscr) == rows_ && getmaxx(stdscr) == cols_ && getmaxy(curscr) == rows_ &&
        getmaxx(curscr) == cols_ && getmaxy(newscr) == rows_ && getmaxx(newscr) == cols_)
      return;
    for (WINDOW* w : {stdscr, newscr, curscr}) wresize(w, rows_, cols_);
    clearok(curscr, TRUE);
    valid_ = false;
    noteDrawn_ = false;
  }

  std::string fromKeyCode(wint_t code) {
    switch (code) {
      case KEY_UP: return key::Up;
      case KEY_DOWN: return key::Down;
      case KEY_LEFT: return key::Left;
      case KEY_RIGHT: return key::Right;
      case KEY_HOME: return key::Home;
      case KEY_END: return ext('O');
      case KEY_PPAGE: return ext('I');
      case KEY_NPAGE: return ext('Q');
      case KEY_IC: return ext('R');
      case KEY_DC: return ext('S');
      case KEY_ENTER: return key::Enter;
      case KEY_BACKSPACE: return key::Backspace;
      case KEY_F(11): return ext('\x85');
      case KEY_F(12): return ext('\x86');
      case KEY_RESIZE:
        // A SIGWINCH of the door's own terminal reaches every screen; one of
        // a fixed size keeps the size its other side reported.
        if (fixedRows_ > 0) resize_term(fixedRows_, fixedCols_);
        valid_ = false;  // redraw everything at the next show
        clearok(curscr, TRUE);
        resized();
        return "";
      default: break;
    }
    if (code >= static_cast<wint_t>(KEY_F(1)) && code <= static_cast<wint_t>(KEY_F(10)))
      return ext(static_cast<char>(';' + (code - KEY_F(1))));
    return "";
  }

  std::string fromChar(wint_t ch) {
    if (ch == 27) {
      // Alt-letter arrives as ESC and the letter; a lone ESC has nothing after it.
      wint_t next = 0;
      const int r = wget_wch(stdscr, &next);
      if (r == ERR) return key::Esc;
      if (r == OK && (next == 'x' || next == 'X')) return key::AltX;
      if (r == OK && (next == 'n' || next == 'N')) return key::AltN;
      std::string k = r == KEY_CODE_YES ? fromKeyCode(next) : fromChar(next);
      if (!k.empty()) pending_.push_back(std::move(k));
      return key::Esc;
    }
    if (ch == '\r' || ch == '\n') return key::Enter;
    if (ch == 127 || ch == 8) return key::Backspace;
    if (ch < 0x80) return std::string(1, static_cast<char>(ch));
    const int b = unicodeToCp437(static_cast<char32_t>(ch));
    if (b < 0) return "";  // no such character in the PC's set
    return std::string(1, static_cast<char>(b));
  }

  void closeFiles() {
    if (!owned_) return;
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    in_ = out_ = nullptr;
    owned_ = false;
  }

  SCREEN* scr_ = nullptr;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  bool owned_ = false;
  int inFd_ = -1;
  bool colors_ = false;
  bool ended_ = false;
  bool gone_ = false;  // the console device hung up
  bool suspended_ = false;
  std::deque<std::string> pending_;
  int64_t quietAt_ = -1;  // when the keyboard was last known to hold no key
  std::array<Cell, Screen::Rows * Screen::Cols> last_{};
  bool valid_ = false;
  const Screen* lastScreen_ = nullptr;
  uint64_t lastGen_ = 0;
  int lastBells_ = 0;
  bool sizeChecked_ = false;
  int notedRows_ = -1, notedCols_ = -1;  // the size the note (or its absence) is for
  unsigned seenWinches_ = 0;
  bool noteShown_ = false, noteDrawn_ = false;
  int noteRow_ = 0;
  std::string noteText_, noteForLog_;
  std::chrono::steady_clock::time_point noteUntil_{};
  bool cursorShown_ = true;
  int fixedRows_ = 0, fixedCols_ = 0;  // a terminal elsewhere: its reported size
  int rows_ = 0, cols_ = 0;            // this screen's size (LINES and COLS are the last one's)
};

void restoreAll() {
  std::lock_guard<std::mutex> lock(registryMutex());
  for (NcursesTerminal* t : registry()) t->restore();
}

}  // namespace

std::unique_ptr<Terminal> openNcursesTerminal(const std::string& device, const std::string& type) {
  return std::make_unique<NcursesTerminal>(device, type);
}

std::unique_ptr<Terminal> openNcursesTerminalOn(FILE* in, FILE* out, const std::string& type,
                                                int rows, int cols) {
  return std::make_unique<NcursesTerminal>(in, out, type, rows, cols);
}

std::unique_ptr<Terminal> makeTerminal(const Settings& settings, std::string* why) {
  const std::optional<std::string>& console = settings.console;
  if (console && *console == "none") return std::make_unique<HeadlessTerminal>();
  if (console && !console->empty()) return openNcursesTerminal(*console, settings.term);
  // The caller on stdio owns stdin/stdout: never draw the sysop's screen there.
  for (const std::string& com : settings.com)
    if (com == "stdio") return std::make_unique<HeadlessTerminal>();
  if (::isatty(0) && ::isatty(1)) {
    try {
      return openNcursesTerminal("", settings.term);
    } catch (const DosError& e) {
      // An unknown TERM on the door's own terminal: run without the sysop view.
      if (why) *why = e.what();
    }
  }
  return std::make_unique<HeadlessTerminal>();
}

}  // namespace pc
