/*
 * Runs a door program as a child process against a pseudo-terminal that plays the caller's line,
 * and lets a test type on it and read what came back. A reader thread for each screen moves bytes
 * from the pty master into a byte log and a terminal picture, and the wait functions poll those
 * two. Screens and processes enter themselves in a shared list, and a test listener prints that
 * list when an assertion fails. Drop files and the screen have to exist before the door starts,
 * because startDoor() hands over the screen's device name and the directory. Smaller helpers write
 * the drop files, relay a socket to a terminal, and check users, ports and leftover files.
 */
#include "support/e2e.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "pc/attach.h"
#include "pc/cp437.h"

#ifdef KV_HAVE_VTERM
#include <vterm.h>
#endif

extern char** environ;

namespace kvtest {
namespace {

using Clock = std::chrono::steady_clock;

// The message takes errno as it stands, so call this straight after the call that failed.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The condition is tested before the clock. A timeout of 0 still tests once, and a condition that
// comes true during the last 20 ms sleep still counts.
template <class Pred>
bool pollUntil(int timeoutMs, Pred done) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full non-blocking descriptor is tried again every 5 ms for as long as it stays full.
      if (errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      return;  // the line is gone; the caller's keys go nowhere
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// ---------------------------------------------------------------- the witness
//
// Every live screen and door process is known here, so that a failing
// assertion in any end-to-end test shows what the caller and the sysop saw,
// the last bytes the caller's line carried and what the door wrote on
// stdout and stderr, whatever the assertion itself prints.

struct Witnessed {
  // Guards the other fields. Lock order: this one first, then a screen's own mutex, as
  // witnessReport() and the DoorProcess constructor do. Taking them the other way round could
  // deadlock.
  std::mutex m;
  std::vector<CallerScreen*> screens;
  std::set<std::string> consoles;  // devices a door was given as its sysop console
  std::vector<const DoorProcess*> doors;
  std::string lastShown;  // what the previous failure of this test printed
};

Witnessed& witnessed() {
  static Witnessed* w = new Witnessed;  // outlives every test object
  return *w;
}

// Bytes as a person reads them: printable ASCII as it is, \r \n \e, others
// \xNN (UTF-8 passed on as it is where the bytes are UTF-8); an indented
// output line of its own after each \n and at 90 columns.
std::string escaped(std::string_view bytes, bool utf8) {
  std::vector<std::string> lines(1);
  for (unsigned char c : bytes) {
    std::string piece;
    if (c == '\r') {
      piece = "\\r";
    } else if (c == '\n') {
      piece = "\\n";
    } else if (c == 0x1b) {
      piece = "\\e";
    } else if (c == '\\') {
      piece = "\\\\";
    } else if ((c >= 0x20 && c < 0x7f) || (utf8 && c >= 0x80)) {
      piece = std::string(1, static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      piece = buf;
    }
    // 84 characters after six blanks of indent make the 90 columns. The test comes before the
    // append, so an escape such as \x9B stays in one piece.
    if (lines.back().size() + piece.size() > 84) lines.emplace_back();
    lines.back() += piece;
    if (c == '\n') lines.emplace_back();
  }
  std::string out;
  // An empty entry is left behind when the bytes are empty or end in \n; skipping it avoids a
  // blank output line.
  for (const std::string& l : lines)
    if (!l.empty()) out += "      " + l + "\n";
  return out;
}

// The screen's rows with trailing blanks cut, up to the last row with text,
// in UTF-8 for the terminal that shows the test's output.
std::string framed(const CallerScreen& s) {
  std::vector<std::string> rows;
  std::string text = s.text();
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string row = text.substr(start, end == std::string::npos ? end : end - start);
    // For a row of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole row is
    // erased.
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  if (rows.empty()) return "    (blank)\n";
  std::string out;
  char num[24];
  for (size_t i = 0; i < rows.size(); ++i) {
    std::snprintf(num, sizeof num, "  %2zu|", i + 1);
    // Rows come back from the screen as cp437 bytes whichever kind of screen it is, so both kinds
    // are converted here.
    out += num + pc::cp437ToUtf8(rows[i]) + "\n";
  }
  auto [r, c] = s.cursor();
  out += "    cursor at row " + std::to_string(r) + ", column " + std::to_string(c) + "\n";
  return out;
}

// Steps back over count + 1 newlines, because the one that ends the text uses up the first step.
// With count 1, "a\nb\nc\n" goes to the newline at 5, then to the one at 3, and "c" is left after
// the "..." line. A text with too few newlines is returned whole.
std::string lastLines(const std::string& text, size_t count) {
  size_t at = text.size();
  for (size_t n = 0; n <= count && at != std::string::npos && at > 0; ++n)
    at = text.rfind('\n', at - 1);
  return at == std::string::npos || at == 0 ? text : "    ...\n" + text.substr(at + 1);
}

// Applies to screens and to door processes separately.
constexpr size_t kShownScreens = 4;
constexpr size_t kTailBytes = 240;

// The caller holds w.m, which keeps the listed objects alive meanwhile. The picture, the cursor
// and the byte log are fetched under separate locks, so a door that is still writing can make them
// differ slightly.
std::string witnessReport(Witnessed& w) {
  std::string out;
  size_t shown = 0, callers = 0;
  bool console = false;
  for (const CallerScreen* s : w.screens) {
    const bool isConsole = w.consoles.count(s->device()) > 0;
    console = console || isConsole;
    if (!isConsole) ++callers;
    // Counting goes on past the limit, so the number of screens not shown comes out right.
    if (++shown > kShownScreens) continue;
    const std::string who = isConsole ? "the sysop's console" : "the caller's screen";
    out += "--- " + who + " (" + s->device() + ")" + (s->hungUp() ? ", hung up" : "") + "\n";
    out += framed(*s);
    const std::string got = s->received();
    size_t from = got.size() > kTailBytes ? got.size() - kTailBytes : 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. A caller's bytes are cp437, where
    // such values are characters of their own, so the cut is moved for a console alone.
    while (isConsole && from < got.size() && (static_cast<unsigned char>(got[from]) & 0xC0) == 0x80)
      ++from;  // not inside a UTF-8 character
    out += "--- the last " + std::to_string(got.size() - from) + " of " +
           std::to_string(got.size()) + " bytes " + (isConsole ? "the console" : "the caller") +
           " received\n" + escaped(std::string_view(got).substr(from), isConsole);
  }
  if (shown > kShownScreens)
    out += "--- " + std::to_string(shown - kShownScreens) + " more screen(s) not shown\n";
  if (!console && callers > 0) out += "--- no sysop console: the door ran without one\n";
  size_t n = 0;
  for (const DoorProcess* d : w.doors) {
    if (++n > kShownScreens) break;
    std::string o = d->output();
    out += "--- what process " + std::to_string(d->pid()) + " wrote on stdout and stderr\n";
    out += o.empty() ? "    (nothing)\n" : lastLines(o, 15) + (o.back() == '\n' ? "" : "\n");
  }
  return out;
}

// Prints the state at the moment an assertion fails, while the test's objects still exist. It
// holds the list's lock throughout, and the destructors of screens and doors wait for that lock
// before they take anything apart.
class Witness : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    std::lock_guard<std::mutex> lock(witnessed().m);
    witnessed().lastShown.clear();
  }
  void OnTestPartResult(const ::testing::TestPartResult& r) override {
    if (!r.failed()) return;
    Witnessed& w = witnessed();
    std::lock_guard<std::mutex> lock(w.m);
    // Tests that use neither a screen nor a door share the test program and get no report.
    if (w.screens.empty() && w.doors.empty()) return;
    std::string report = witnessReport(w);
    // A second failure on the same picture does not repeat it.
    if (report == w.lastShown) {
      std::printf("(screens as shown above)\n");
    } else {
      std::printf("%s", report.c_str());
      w.lastShown = report;
    }
    std::fflush(stdout);
  }
};

// The constructors of both screens and processes call this, so a test has nothing to set up. A
// second listener would print each report twice. GoogleTest owns the appended listener and deletes
// it.
void installWitness() {
  static std::once_flag once;
  std::call_once(once, [] { ::testing::UnitTest::GetInstance()->listeners().Append(new Witness); });
}

template <class List, class T>
void forget(List& list, T* item) {
  std::erase(list, item);
}

}  // namespace

// ---------------------------------------------------------------- CallerScreen

struct CallerScreen::Impl {
  int rows, cols;
  // Becomes -1 after hangUp(); code that writes to the line tests for that first.
  int master = -1;
  int slaveHeld = -1;  // keeps the slave open between door runs (no EIO on the master)
  // A byte written to wake[1] ends the reader's poll at once, without waiting for its timeout.
  int wake[2] = {-1, -1};
  std::string device;
  std::thread reader;

  // Guards the fields below, which the reader thread and the test share. The reader polls and
  // reads master without it, so the reader has to be joined before master is closed.
  mutable std::mutex m;
  // Grows for the life of the screen and is not trimmed, so an offset taken from receivedSize()
  // stays good for waitForReceived().
  std::string received;
  bool answer = true;
  bool hung = false;
  bool utf8 = false;  // a sysop's console: ncurses writes UTF-8
#ifdef KV_HAVE_VTERM
  VTerm* vt = nullptr;
  VTermScreen* vs = nullptr;
#else
  std::vector<std::string> lines{std::string()};
  // 0 in plain text, 1 after ESC, 2 inside an ESC [ sequence.
  int escState = 0;
#endif

  // Runs on the reader thread and holds the lock for the whole chunk, so a test sees the log and
  // the picture change together.
  void feed(const char* bytes, size_t n) {
    std::lock_guard<std::mutex> lock(m);
    received.append(bytes, n);
#ifdef KV_HAVE_VTERM
    // Bytes 128-255 are cp437 characters, not C1 controls or UTF-8: each is
    // given to the emulator as the code point 0x100 + byte and read back so.
    std::string wide;
    wide.reserve(n * 2);
    if (utf8) wide.assign(bytes, n);
    for (size_t i = 0; i < n && !utf8; ++i) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b < 0x80) {
        wide += static_cast<char>(b);
      } else {
        // Two-byte UTF-8 by hand: byte 0xDB becomes code point 0x1DB, whose upper bits give 0xC7
        // and lower six bits 0x9B. row() takes the 0x100 off again.
        unsigned cp = 0x100u + b;
        wide += static_cast<char>(0xC0 | (cp >> 6));
        wide += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    vterm_input_write(vt, wide.data(), wide.size());
    char out[256];
    size_t got;
    // The emulator's own replies, such as a cursor position report, wait here after the input that
    // asked for them. They are drained even when answering is off, so they cannot pile up and go
    // out later.
    while ((got = vterm_output_read(vt, out, sizeof out)) > 0) {
      if (answer && master >= 0) writeAll(master, std::string_view(out, got));
    }
#else
    // A rough screen: text lines with escape sequences removed; ESC [6n is
    // answered with a fixed position.
    for (size_t i = 0; i < n; ++i) {
      char c = bytes[i];
      // The state is a field because a sequence may be split between two reads.
      if (escState == 1) {
        escState = c == '[' ? 2 : 0;
        continue;
      }
      if (escState == 2) {
        // Bytes from 0x40 to 0x7e end the sequence; the parameters before them are dropped.
        if (c >= 0x40 && c <= 0x7e) {
          escState = 0;
          if (c == 'n' && answer && master >= 0) writeAll(master, "\x1b[1;1R");
        }
        continue;
      }
      if (c == '\x1b') {
        escState = 1;
      } else if (c == '\n') {
        lines.emplace_back();
      } else if (c != '\r') {
        lines.back() += c;
      }
    }
#endif
  }

  void run() {
    char buf[4096];
    for (;;) {
      pollfd p[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int r = ::poll(p, 2, 200);
      if (r < 0 && errno != EINTR) return;
      // Looked at before the line, so a stop works even while the door keeps writing. Output not
      // yet read stays in the pty, where unreadBytes() can count it.
      if (p[1].revents) return;
      if (p[0].revents & POLLIN) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
          feed(buf, static_cast<size_t>(n));
          continue;
        }
      }
      // While the line is in this state poll returns at once, and without a pause the loop would
      // use a whole processor.
      if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }

  // May be called repeatedly: after the join the thread is no longer joinable and nothing happens.
  // Do not hold m here, because the reader may be waiting for it in feed() and the join would not
  // return.
  void stopReader() {
    if (reader.joinable()) {
      char c = 1;
      ssize_t ignored = ::write(wake[1], &c, 1);
      (void)ignored;
      reader.join();
    }
  }
};

CallerScreen::CallerScreen(int rows, int cols) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.rows = rows;
  d.cols = cols;
  // O_CLOEXEC keeps the master out of the door. A copy held there would keep the line up after
  // hangUp() closes this one.
  d.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (d.master < 0) fail("posix_openpt");
  // The slave cannot be opened until it is unlocked.
  if (::grantpt(d.master) != 0 || ::unlockpt(d.master) != 0) fail("grantpt/unlockpt");
  char name[256];
  if (::ptsname_r(d.master, name, sizeof name) != 0) fail("ptsname_r");
  d.device = name;
  d.slaveHeld = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (d.slaveHeld < 0) fail("open " + d.device);
  // A raw line from the start, as a modem line would be.
  termios t{};
  // Raw mode turns off echo, line editing, signal keys and output translation. A key then reaches
  // the door without Enter, and the door's CR and LF arrive as written.
  if (::tcgetattr(d.slaveHeld, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(d.slaveHeld, TCSANOW, &t);
  }
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(d.slaveHeld, TIOCSWINSZ, &ws);
  if (::pipe2(d.wake, O_CLOEXEC) != 0) fail("pipe2");
#ifdef KV_HAVE_VTERM
  d.vt = vterm_new(rows, cols);
  vterm_set_utf8(d.vt, 1);  // see feed(): cp437 bytes travel as code points 0x100-0x1FF
  d.vs = vterm_obtain_screen(d.vt);
  vterm_screen_reset(d.vs, 1);
#endif
  // Started after the last step that can call fail(): an exception that destroyed a running
  // std::thread would end the test program. The thread refers to the Impl on the heap, not to this
  // object.
  d.reader = std::thread([&d] { d.run(); });
  installWitness();
  std::lock_guard<std::mutex> lock(witnessed().m);
  witnessed().screens.push_back(this);
}

CallerScreen::~CallerScreen() {
  {
    // Done first, so that a failure report cannot reach a screen half taken down. The device name
    // goes too, since the system gives the same name to later terminals and a new caller's screen
    // would pass for a console.
    std::lock_guard<std::mutex> lock(witnessed().m);
    forget(witnessed().screens, this);
    witnessed().consoles.erase(impl_->device);
  }
  Impl& d = *impl_;
  // The reader uses the descriptors and the emulator, so it ends before they are closed and freed.
  d.stopReader();
  if (d.master >= 0) ::close(d.master);
  if (d.slaveHeld >= 0) ::close(d.slaveHeld);
  ::close(d.wake[0]);
  ::close(d.wake[1]);
#ifdef KV_HAVE_VTERM
  vterm_free(d.vt);
#endif
}

const std::string& CallerScreen::device() const { return impl_->device; }

// When off, requests still reach the emulator, but feed() throws its replies away, as with a
// terminal that does not answer.
void CallerScreen::answerCursorRequests(bool on) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->answer = on;
}

// Has an effect in the libvterm build alone; the rough screen keeps one list of lines.
void CallerScreen::useAlternateScreen() {
#ifdef KV_HAVE_VTERM
  std::lock_guard<std::mutex> lock(impl_->m);
  vterm_screen_enable_altscreen(impl_->vs, 1);
#endif
}

// Counts from the next chunk read. Bytes already on the screen are not read again, so switch
// before the door writes.
void CallerScreen::takeUtf8(bool on) {
  std::lock_guard<std::mutex> lock(impl_->m);
  impl_->utf8 = on;
}

// The lock is held until all bytes are written, so the emulator's replies from feed() cannot land
// in the middle of a key sequence. After a hang-up the keys are dropped.
void CallerScreen::type(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(impl_->m);
  if (impl_->master >= 0) writeAll(impl_->master, bytes);
}

// Emulator and kernel have to agree on the size. The ioctl also makes the kernel send SIGWINCH to
// the line's foreground process group, if it has one. After a hang-up the emulator alone changes.
void CallerScreen::resize(int rows, int cols) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.m);
  d.rows = rows;
  d.cols = cols;
#ifdef KV_HAVE_VTERM
  vterm_set_size(d.vt, rows, cols);
#endif
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (d.slaveHeld >= 0) ::ioctl(d.slaveHeld, TIOCSWINSZ, &ws);
}

// The reader is joined before the lock is taken, since it may need that lock to finish, and before
// the close, since it still polls the descriptor. Closing the master is what the door notices as a
// lost line. The picture and the byte log can still be read afterwards.
void CallerScreen::hangUp() {
  Impl& d = *impl_;
  d.stopReader();
  std::lock_guard<std::mutex> lock(d.m);
  if (d.master >= 0) ::close(d.master);
  if (d.slaveHeld >= 0) ::close(d.slaveHeld);
  d.master = d.slaveHeld = -1;
  d.hung = true;
}

bool CallerScreen::hungUp() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->hung;
}

// The line stays open but nobody empties it, so the door's output fills the pty and its writes
// begin to block. The reader is not started again.
void CallerScreen::stopReading() { impl_->stopReader(); }

// Means something after stopReading(), because a running reader takes the bytes away at once.
// Gives 0 after a hang-up.
size_t CallerScreen::unreadBytes() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  int n = 0;
  if (impl_->master < 0 || ::ioctl(impl_->master, FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<size_t>(n);
}

// Rows count from 1. The result has one cp437 byte for each column, so a position in the string is
// the column less one.
std::string CallerScreen::row(int r) const {
  const Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.m);
  std::string s;
#ifdef KV_HAVE_VTERM
  for (int c = 0; c < d.cols; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(d.vs, VTermPos{r - 1, c}, &cell);
    uint32_t ch = cell.chars[0];
    // A cell nothing was written to holds 0 and reads as a blank.
    if (ch == 0) {
      s += ' ';
    } else if (ch < 0x80) {
      s += static_cast<char>(ch);
    } else if (ch >= 0x180 && ch < 0x200 && !d.utf8) {
      // Undoes the shift made in feed(): 0x1DB becomes 0xDB. On a UTF-8 console these code points
      // are real characters, so they go through the table below.
      s += static_cast<char>(ch - 0x100);
    } else if (int b = pc::unicodeToCp437(ch); b >= 0) {
      s += static_cast<char>(b);
    } else {
      s += '?';
    }
  }
#else
  if (r >= 1 && r <= static_cast<int>(d.lines.size())) s = d.lines[r - 1];
  // Pads short lines and cuts long ones to the screen's width.
  s.resize(d.cols, ' ');
#endif
  return s;
}

// row() takes the lock itself and the mutex is not recursive, so it must not be held across the
// loop. The rows may therefore come from slightly different moments.
std::string CallerScreen::text() const {
  std::string all;
#ifdef KV_HAVE_VTERM
  int rows = impl_->rows;
#else
  int rows;
  {
    std::lock_guard<std::mutex> lock(impl_->m);
    rows = static_cast<int>(impl_->lines.size());
  }
#endif
  for (int r = 1; r <= rows; ++r) {
    if (r > 1) all += '\n';
    all += row(r);
  }
  return all;
}

// Counts from 1 as row() does; {0, 0} means that this build does not follow the cursor.
std::pair<int, int> CallerScreen::cursor() const {
#ifdef KV_HAVE_VTERM
  std::lock_guard<std::mutex> lock(impl_->m);
  VTermPos p{};
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &p);
  return {p.row + 1, p.col + 1};
#else
  return {0, 0};
#endif
}

std::string CallerScreen::received() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->received;
}

// Take this before typing and pass it as `from` to waitForReceived(), so that earlier output
// cannot match.
size_t CallerScreen::receivedSize() const {
  std::lock_guard<std::mutex> lock(impl_->m);
  return impl_->received.size();
}

// Looks at the picture as it is now, so text left from an earlier screen matches at once. Rows are
// joined with \n, so text that wraps to the next row is not found.
bool CallerScreen::waitFor(std::string_view what, int timeoutMs) const {
  return pollUntil(timeoutMs, [&] { return text().find(what) != std::string::npos; });
}

// With from 500, bytes 0 to 499 are passed over, and at least one byte beyond them must have
// arrived.
bool CallerScreen::waitForReceived(std::string_view what, size_t from, int timeoutMs) const {
  return pollUntil(timeoutMs, [&] {
    std::string got = received();
    return got.size() > from && got.find(what, from) != std::string::npos;
  });
}

// ---------------------------------------------------------------- files

DoorSys DoorSys::remote(int port) {
  DoorSys d;
  // Fifty-two entries, the number doorSysDefect() demands. Readers go by position, so replace an
  // entry but do not add or drop one.
  d.lines = {"COM1:",
             "38400",
             "8",
             "1",
             "38400",
             "Y",
             "N",
             "N",
             "N",
             "JOHN DOE",
             "SPRINGFIELD",
             "555-555-1212",
             "555-555-1213",
             "SECRET",
             "100",
             "42",
             "12/20/94",
             "3600",
             "60",
             "GR",
             "23",
             "N",
             "1,2,3",
             "1",
             "12/31/99",
             "17",
             "Z",
             "5",
             "7",
             "0",
             "9999",
             "01/01/70",
             "C:\\PCB\\MAIN\\",
             "C:\\PCB\\GEN\\",
             "SYSOP",
             "JD",
             "00:00",
             "Y",
             "Y",
             "Y",
             "7",
             "0",
             "12/20/94",
             "14:00",
             "14:30",
             "99",
             "0",
             "100",
             "200",
             "Test caller",
             "0",
             "3"};
  d.line(1) = "COM" + std::to_string(port) + ":";
  return d;
}

DoorSys DoorSys::local() {
  DoorSys d = remote();
  // COM0: is how DOOR.SYS marks a local session; the other lines stay as in remote().
  d.line(1) = "COM0:";
  return d;
}

std::string DoorSys::text() const {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// Returns the first defect found, or an empty string for a well-formed file. Empty input skips the
// loop and is reported as 0 lines.
std::string doorSysDefect(const std::string& bytes) {
  size_t lines = 0, start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos)
      return "line " + std::to_string(lines + 1) + " has no CR LF: it is cut short";
    std::string_view line(bytes.data() + start, end - start);
    // The search above stopped at the first CR LF pair, so a CR or LF inside the line stands
    // alone, as in "a\nb\r\n".
    if (line.find_first_of("\r\n") != std::string_view::npos)
      return "line " + std::to_string(lines + 1) + " holds a stray CR or LF";
    ++lines;
    start = end + 2;
  }
  if (lines != 52) return std::to_string(lines) + " lines instead of 52";
  return "";
}

// The socket goes into the file as a plain number, so the door must inherit that descriptor open
// under the same number, without close-on-exec.
void writeRawSocketDoor(const DoorDir& dir, int socket) {
  dir.write("KVARN.CFG", kvarnConfig("door32.sys", "Test BBS"));
  dir.write("door32.sys", "0\r\n" + std::to_string(socket) +
                              "\r\n38400\r\nWWIV 5.9.0\r\n2\r\nJohn Doe\r\nJdoe\r\n50\r\n59\r\n"
                              "1\r\n1\r\n");
}

std::string kvarnConfig(const std::string& dropFile, const std::string& board,
                        std::optional<std::string> logActivity) {
  std::string s = dropFile + "\r\n" + board + "\r\nfree line three\r\nfree line four\r\n";
  // Without a value the file ends after the fourth line, which lets a test cover a configuration
  // that lacks the later lines.
  if (logActivity) s += "RESERVED\r\n" + *logActivity + "\r\n";
  return s;
}

void DoorDir::write(const std::string& name, const std::string& bytes) const {
  writeFile(dir_ / name, bytes);
}

std::string DoorDir::read(const std::string& name) const { return readFile(dir_ / name); }

// stat follows links, so a link to nothing counts as missing here, while present() counts it as
// there.
bool DoorDir::exists(const std::string& name) const {
  struct stat st {};
  return ::stat((dir_ / name).c_str(), &st) == 0;
}

void DoorDir::writeScript(const std::string& name, const std::string& body) const {
  write(name, body);
  ::chmod((dir_ / name).c_str(), 0755);
}

void DoorDir::writeDoor(const DoorSys& doorSys, const std::string& board,
                        std::optional<std::string> logActivity) const {
  write("KVARN.CFG", kvarnConfig("DOOR.SYS", board, std::move(logActivity)));
  write("DOOR.SYS", doorSys.text());
}

// The banner goes into a single-quoted shell word, so it must hold no single quote; % and
// backslash print as they are, being an argument of %s. The script needs KVARN_COM1 and
// KVARN_DOOR, which startDoor() sets. Its exec keeps the process id, so the door that comes back
// is still the process the test waits for.
void DoorDir::writeModule(const std::string& name, const std::string& banner) const {
  // The banner is written from a subshell: the script's own process is the
  // door's, and must not take the line as its controlling terminal.
  writeScript(name,
              "#!/bin/sh\n"
              "( printf '\\033[2J\\033[H%s\\r\\n' '" +
                  banner +
                  "' > \"$KVARN_COM1\" )\n"
                  "rm -f NODEIN.NOW\n"
                  "exec \"$KVARN_DOOR\" \"$@\"\n");
}

// The attach socket lies outside the test's directory and would outlast it. Its name comes from
// the directory's path, and the owner is read while the directory still exists, since members are
// destroyed after this body.
DoorDir::~DoorDir() {
  const std::optional<std::string> name = pc::attach::socketName(dir_.path());
  if (!name) return;
  struct stat st {};
  if (::stat(dir_.path().c_str(), &st) != 0) return;
  // A door run as another user may have put its socket in that user's places, so both users'
  // places are tried. Unlinking a name that is not there does no harm.
  for (const uid_t uid : {::geteuid(), st.st_uid})
    for (const std::string& place : pc::attach::socketDirs(uid))
      ::unlink((place + "/" + *name).c_str());
}

// CR LF, a lone CR and a lone LF each end a line: "a\r\nb\rc" gives a, b and c. A last line
// without an ending is kept, and an ending at the very end adds no empty line.
std::vector<std::string> DoorDir::lines(const std::string& name) const {
  std::vector<std::string> out;
  std::string all = read(name), cur;
  for (size_t i = 0; i < all.size(); ++i) {
    char c = all[i];
    if (c == '\r' || c == '\n') {
      out.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < all.size() && all[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// ---------------------------------------------------------------- processes

DoorProcess::DoorProcess(const std::string& binary, const std::vector<std::string>& args,
                         const std::string& cwd, const std::map<std::string, std::string>& env,
                         const ChildSetup& setup) {
  // Everything the child needs is built before fork: the test runs threads.
  std::vector<std::string> argStore{binary};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // KVARN_ settings from the shell that runs the tests would change the door's behaviour, so the
    // door gets just those the test names.
    if (v.rfind("KVARN_", 0) == 0) continue;
    std::string name(v.substr(0, v.find('=')));
    // Left out because the test's own value is added below; with the name twice, it would be up to
    // the program which one it sees.
    if (env.count(name)) continue;
    envStore.emplace_back(v);
  }
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  // These point into the two stores, so the stores must be complete first: adding a string later
  // could move the others.
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string logPath = logDir_ / "output";
  int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) fail("open output");
  // Both streams share one open file and so one write position, which keeps them from overwriting
  // each other and keeps their order.
  int err = out;
  if (setup.stderrApart) {
    err = ::open((logDir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) fail("open stderr");
  }

  // A screen that is to be the door's console shows what ncurses writes.
  if (auto c = env.find("KVARN_CONSOLE"); c != env.end()) {
    // Done before the fork, so the screen already expects UTF-8 when the door's first byte
    // arrives. A value that is no device, such as "none", matches no screen.
    std::lock_guard<std::mutex> lock(witnessed().m);
    witnessed().consoles.insert(c->second);
    for (CallerScreen* screen : witnessed().screens)
      if (screen->device() == c->second) screen->takeUtf8(true);
  }

  pid_ = ::fork();
  if (pid_ < 0) fail("fork");
  // The child leaves by exec or _exit, so it does not run the test program's exit handlers or
  // flush its buffers a second time. Exit codes tell the failed step: 124 terminal, 125 limit or
  // user, 126 directory, 127 exec.
  if (pid_ == 0) {
    ::setsid();  // no controlling terminal: the door is started as a board starts it
    if (setup.maxFileBytes) {
      ::signal(SIGXFSZ, SIG_IGN);  // inherited by exec: a write past the limit fails instead
      rlimit lim{static_cast<rlim_t>(*setup.maxFileBytes),
                 static_cast<rlim_t>(*setup.maxFileBytes)};
      if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) ::_exit(125);
    }
    // The group comes before the user, because after setuid to an ordinary user the process may no
    // longer change its groups. Clearing the extra groups drops rights the test's own user had.
    if (setup.gid) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(*setup.gid) != 0) ::_exit(125);
    }
    if (setup.uid && ::setuid(*setup.uid) != 0) ::_exit(125);
    // Comes after the change of user, so that user must be able to enter the directory.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    // All three streams move to the terminal, so output() stays empty for such a door.
    if (setup.terminal) {
      // Opened after setsid: it becomes the controlling terminal.
      const int t = ::open(setup.terminal->c_str(), O_RDWR | O_CLOEXEC);
      if (t < 0) ::_exit(124);
      in = out = err = t;
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    // Said where the test shows the program's output, so that a failure
    // names its cause (a binary another user cannot reach, say).
    const int e = errno;
    // strerrordesc_np returns fixed text without translating or allocating, which suits a child
    // forked from a program with threads. It gives null for an unknown number, hence the test in
    // the loop.
    const char* parts[] = {"kvtest: cannot run ", argv[0], ": ", ::strerrordesc_np(e), "\n"};
    for (const char* part : parts)
      if (part) (void)!::write(2, part, std::strlen(part));
    ::_exit(127);
  }
  ::close(out);
  ::close(in);
  // Without stderrApart this is the same descriptor as out and is already closed.
  if (err != out) ::close(err);
  installWitness();
  std::lock_guard<std::mutex> lock(witnessed().m);
  witnessed().doors.push_back(this);
}

// Leaves the witness list first, because a failure report reads this object's log file.
DoorProcess::~DoorProcess() {
  {
    std::lock_guard<std::mutex> lock(witnessed().m);
    forget(witnessed().doors, this);
  }
  if (running()) {
    // The whole session the child made: a shell's listener (socat) or a
    // door's module would outlive its parent and keep its port for good.
    // While the leader is not reaped its group id is this test's alone.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

// Reaches the door's own process, not the rest of its session. The test on pid_ matters because
// kill treats 0 and negative numbers as groups.
void DoorProcess::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

// A death by signal is told as shells do it: SIGKILL, signal 9, gives 137.
void DoorProcess::reap(int status) {
  if (WIFEXITED(status)) {
    exit_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit_ = 128 + WTERMSIG(status);
  }
}

// Also collects the exit status, so it changes the object. Once exit_ is set waitpid is not called
// again. If waitpid fails, the result is false and exit_ stays empty.
bool DoorProcess::running() {
  if (exit_ || pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reap(status);
    return false;
  }
  return r == 0;
}

// Empty when the time runs out; the process then goes on running.
std::optional<int> DoorProcess::waitExit(int timeoutMs) {
  pollUntil(timeoutMs, [&] { return !running(); });
  return exit_;
}

std::string DoorProcess::output() const { return readFile(logDir_ / "output"); }
// This file is written with stderrApart; otherwise the same bytes are in output().
std::string DoorProcess::errors() const { return readFile(logDir_ / "stderr"); }

// The child called setsid, so its pid is the session's number, and its descendants carry it unless
// they start a session themselves. They are found even after the door itself has ended.
std::vector<pid_t> DoorProcess::sessionProcesses() const {
  std::vector<pid_t> found;
  if (pid_ <= 0) return found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Skips entries of /proc that are not wholly a number, such as "self".
    if (pid <= 0 || *end != '\0') continue;
    // "pid (comm) state ppid pgrp session ...": comm may hold blanks and
    // parentheses, so the fields are counted from its last ')'.
    std::string stat = readFile("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) ==
            4 &&
        session == pid_)
      found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

std::unique_ptr<DoorProcess> startDoor(const std::string& binary, const DoorDir& dir,
                                       const CallerScreen& caller,
                                       std::map<std::string, std::string> env,
                                       const ChildSetup& setup) {
  // emplace leaves an existing key alone, so values the test passes in env win over these three.
  env.emplace("KVARN_COM1", caller.device());
  env.emplace("KVARN_CONSOLE", "none");
  env.emplace("KVARN_DOOR", binary);
  return std::make_unique<DoorProcess>(binary, std::vector<std::string>{"KVARN.CFG"}, dir.path(),
                                       env, setup);
}

// Undoes the raw mode the constructor set: Enter arrives as a newline, output gets CR LF, and
// echo, line editing and signal keys work. The settings belong to the terminal and not to fd, so
// they outlast the close. Cursor replies are turned off because they would arrive as typed input.
void asSysopTerminal(CallerScreen& term) {
  term.answerCursorRequests(false);
  const int fd = ::open(term.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
    t.c_iflag |= ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG;
    ::tcsetattr(fd, TCSANOW, &t);
  }
  if (fd >= 0) ::close(fd);
}

// Mode 0755 on both directories lets another user pass through them to the copy. The copy keeps
// the program's last path part as its name: "/a/b/door" ends as "bin/door".
ProgramCopy::ProgramCopy(const std::string& program) : path_(dir_ / "bin") {
  if (::chmod(dir_.path().c_str(), 0755) != 0 || ::mkdir(path_.c_str(), 0755) != 0)
    fail("make " + path_);
  const size_t slash = program.rfind('/');
  path_ += "/" + (slash == std::string::npos ? program : program.substr(slash + 1));
  writeFile(path_, readFile(program));
  if (::chmod(path_.c_str(), 0755) != 0) fail("chmod " + path_);
}

// Tries the change of user in a child, since the test could not change back. An empty result means
// all is well; otherwise it names the first step that failed, in the order a door's start takes
// them.
std::string reachableFor(const ChildSetup& setup, const std::string& program,
                         const std::string& dir) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t p = ::fork();
  if (p == 0) {
    ::close(pipeFds[0]);
    const char* why = nullptr;
    if (setup.gid && (::setgroups(0, nullptr) != 0 || ::setgid(*setup.gid) != 0))
      why = "cannot take on the group";
    else if (setup.uid && ::setuid(*setup.uid) != 0)
      why = "cannot take on the user";
    else if (::access(program.c_str(), X_OK) != 0)
      why = "cannot run the program";
    else if (!dir.empty() && ::access(dir.c_str(), R_OK | W_OK | X_OK) != 0)
      why = "cannot work in the directory";
    if (why) (void)!::write(pipeFds[1], why, std::strlen(why));
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string why;
  char buf[128];
  // Reads to the end of the pipe, which comes when the child exits, as this process has closed its
  // own writing end. No text means no step failed.
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) why.append(buf, n);
  ::close(pipeFds[0]);
  if (p < 0) return "fork failed";
  int status = 0;
  ::waitpid(p, &status, 0);
  if (why.empty()) return "";
  return "uid " + std::to_string(setup.uid.value_or(::getuid())) + " " + why + " (" + program +
         (dir.empty() ? "" : ", " + dir) + ")";
}

// The search goes on after the inserted text, so replacing "/a" with "/a/b" does not match its own
// result for ever. Keys are taken in sorted order, and a later one may match text an earlier one
// put in. A key must not be empty.
std::string withPaths(std::string text, const std::map<std::string, std::string>& paths) {
  for (const auto& [from, to] : paths)
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  return text;
}

// Gives the first match in PATH order, or an empty string. Empty PATH entries, which a shell reads
// as the current directory, are passed over.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return "";
}

// lstat does not follow links, so a link whose target is gone still counts as present.
bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Binding to port 0 makes the kernel pick a free one. The socket is closed before the return, so
// the number is not reserved; use it soon. Gives -1 on failure.
int freeLoopbackPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// Local address 127.0.0.1 in state 0A (listening) in /proc/net/tcp.
bool listening(int port) {
  char want[32];
  // The kernel prints the address as a little-endian number, hence the reversed bytes; port 8080
  // gives 0100007F:1F90.
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  while (std::getline(tcp, line)) {
    // A quick first test. The same text may stand in the remote column of a client's connection,
    // so the fields are then compared one by one.
    if (line.find(want) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local == want && state == "0A") return true;
  }
  return false;
}

// Counts back in seconds before splitting into hours, so it passes midnight correctly: 10 minutes
// before 00:05 is 23:55, in local time.
std::string clockMinutesAgo(int minutesAgo) {
  std::time_t t = std::time(nullptr) - static_cast<std::time_t>(minutesAgo) * 60;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

SocketRelay::SocketRelay(int socket, const std::string& terminal, Take fromSocket,
                         Take fromTerminal)
    : socket_(socket), fromSocket_(std::move(fromSocket)), fromTerminal_(std::move(fromTerminal)) {
  tty_ = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (tty_ >= 0 && ::tcgetattr(tty_, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(tty_, TCSANOW, &t);
  }
  // The default passes the bytes on unchanged. A handler that returns false ends the relay.
  if (!fromSocket_)
    fromSocket_ = [](const SocketRelay& r, const char* b, size_t n) {
      return r.writeTerminal(b, n);
    };
  if (!fromTerminal_)
    fromTerminal_ = [](const SocketRelay& r, const char* b, size_t n) {
      return r.writeSocket(b, n);
    };
  // Started last, because run() uses the terminal and both handlers from its first round.
  thread_ = std::thread([this] { run(); });
}

// run() looks at stop_ at least every 50 ms while idle, so the join is short. The terminal is
// closed after it, since the thread still uses it; the socket is left to whoever opened it.
SocketRelay::~SocketRelay() {
  stop_ = true;
  thread_.join();
  if (tty_ >= 0) ::close(tty_);
}

bool SocketRelay::writeTerminal(const char* bytes, size_t n) const {
  return ::write(tty_, bytes, n) >= 0;
}

// MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the whole
// test program.
bool SocketRelay::writeSocket(const char* bytes, size_t n) const {
  return ::send(socket_, bytes, n, MSG_NOSIGNAL) >= 0;
}

void SocketRelay::run() {
  char buf[4096];
  while (!stop_) {
    pollfd fds[2] = {{socket_, POLLIN, 0}, {tty_, POLLIN, 0}};
    // A timeout and an interrupted poll both lead back to the test of stop_.
    if (::poll(fds, 2, 50) <= 0) continue;
    // A hang-up is read as well, so that bytes still waiting are passed on before read gives 0.
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = ::read(socket_, buf, sizeof buf);
      if (n <= 0) return;  // the door let go of the caller
      if (!fromSocket_(*this, buf, static_cast<size_t>(n))) return;
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = ::read(tty_, buf, sizeof buf);
      if (n > 0 && !fromTerminal_(*this, buf, static_cast<size_t>(n))) return;
    }
  }
}

std::string visitReport(const CallerScreen& caller, DoorProcess& door, const DoorDir& dir) {
  return "\n--- caller's screen ---\n" + caller.text() + "\n--- door output ---\n" + door.output() +
         "\n--- LINTEL.ERR ---\n" + (dir.exists("LINTEL.ERR") ? dir.read("LINTEL.ERR") : "");
}

// A failed ASSERT leaves this helper but not the test that called it, so a caller that must not go
// on has to check for a fatal failure. The reports are built when an assertion fails and cost
// nothing otherwise.
void menuThen(CallerScreen& caller, DoorProcess& door, const DoorDir& dir, const char* key,
              int exitCode) {
  ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue")) << visitReport(caller, door, dir);
  caller.type("\r");
  ASSERT_TRUE(caller.waitFor("Command >")) << visitReport(caller, door, dir);
  caller.type(key);
  auto code = door.waitExit();
  ASSERT_TRUE(code) << visitReport(caller, door, dir);
  EXPECT_EQ(*code, exitCode) << visitReport(caller, door, dir);
}

// Waits for the text that asks for a key before typing it, through the menu, the module and back
// again. It needs a module whose banner carries the text awaited below.
void visitThroughStandIn(CallerScreen& caller) {
  ASSERT_TRUE(caller.waitFor("Press <ENTER> to Continue"));
  caller.type("\r");
  ASSERT_TRUE(caller.waitFor("Command >"));
  EXPECT_TRUE(caller.waitFor("L)ist Available Files"));
  caller.type("l");
  ASSERT_TRUE(caller.waitFor("Press Enter to go back to Kelvarn..."));
  EXPECT_TRUE(caller.waitFor("MODULE1 - tape listing (demo stand-in)"));
  caller.type("\r");
  ASSERT_TRUE(caller.waitFor("Minutes Left:"));
  ASSERT_TRUE(caller.waitFor("Command >"));
  caller.type("g");
  ASSERT_TRUE(caller.waitFor("Thanks for calling"));
}

// Uses EXPECT, so one run names all the files left over and not just the first.
void expectCleaned(const std::string& dir) {
  for (const char* f : {"NODEIN.NOW", "TIME", "KVVISIT"})
    EXPECT_FALSE(present(dir + "/" + f)) << f << " is left in " << dir;
}

}  // namespace kvtest
