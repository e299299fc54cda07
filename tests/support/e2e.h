// Running the real door binaries: a door directory with its files, the
// caller on a pseudo-terminal with a terminal emulator on the master side,
// and the door process itself. Every piece stands alone, so a test can run
// many doors at once, hang up or signal at any moment, and look at what the
// caller saw.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/tempdir.h"

namespace kvtest {

// Generous: a loaded machine running many doors must not fail a test.
inline constexpr int kE2eTimeoutMs = 60'000;

#ifdef KV_BINARY_DIR
inline std::string kvarnBinary() { return KV_BINARY_DIR "/kvarn"; }
inline std::string kvcleanBinary() { return KV_BINARY_DIR "/kvclean"; }

// A test of the real binaries: skipped where libvterm is missing (the
// screens need it), failed where the door is not built. A fixture with more
// to set up calls this SetUp first and returns when it skipped or failed.
class RealDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef KV_HAVE_VTERM
    GTEST_SKIP() << "libvterm is not installed";
#endif
    ASSERT_EQ(::access(kvarnBinary().c_str(), X_OK), 0) << kvarnBinary() << " is not built";
  }
};
#endif

// When an assertion fails in a test that has screens or door processes
// alive, the test's output shows every screen (the caller's, and the
// sysop's console when the door has one), the last bytes each received and
// what each door process wrote on stdout and stderr.
//
// The caller's terminal: the master side of a pseudo-terminal. A reader
// thread takes everything the door sends, keeps it, renders it with a
// terminal emulator (libvterm, 80 columns, cp437 bytes kept as bytes), and
// sends back what the emulator answers, such as the cursor-position report
// for ESC [6n. Without libvterm the screen is the received text with the
// escape sequences taken out.
class CallerScreen {
 public:
  explicit CallerScreen(int rows = 25, int cols = 80);
  ~CallerScreen();
  CallerScreen(const CallerScreen&) = delete;
  CallerScreen& operator=(const CallerScreen&) = delete;

  // The slave device: what KVARN_COMn names for the door.
  const std::string& device() const;
  // A terminal without ANSI: requests go unanswered.
  void answerCursorRequests(bool on);
  // A terminal with xterm's alternate screen: what a program draws there is
  // gone when it leaves it. Call before anything is sent.
  void useAlternateScreen();
  // The bytes are UTF-8, as a sysop's console gets them from ncurses, not
  // code page 437. A DoorProcess whose KVARN_CONSOLE names this screen's
  // device sets it.
  void takeUtf8(bool on);
  // The caller types.
  void type(std::string_view bytes);
  // The carrier goes: the master is closed.
  void hangUp();
  // The terminal's window changes size (the pseudo-terminal's and the
  // emulator's); the program on it is told by SIGWINCH where it is its
  // controlling terminal, which the caller of this sends otherwise.
  void resize(int rows, int cols);
  bool hungUp() const;
  // The caller stops reading: what the door sends from now on piles up in
  // the line until the door's writes block. Keys can still be typed.
  void stopReading();
  // Bytes the door sent that wait unread on the line (at most the line's
  // buffer, a few kilobytes).
  size_t unreadBytes() const;

  // Screen row r (1-based), one byte per column; blank cells are blanks.
  std::string row(int r) const;
  // All rows, joined by '\n'.
  std::string text() const;
  // The cursor, 1-based {row, col}.
  std::pair<int, int> cursor() const;
  // Everything the door sent, in order.
  std::string received() const;
  size_t receivedSize() const;

  // Polls until the screen shows `what`; false after the timeout.
  bool waitFor(std::string_view what, int timeoutMs = kE2eTimeoutMs) const;
  // Polls until the bytes received from offset `from` on contain `what`.
  bool waitForReceived(std::string_view what, size_t from = 0, int timeoutMs = kE2eTimeoutMs) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Sets `term` up as a sysop's own terminal is before `kvarn --attach` runs
// on it (line editing and echo for a shell; the client makes it raw), and
// leaves the door's cursor requests unanswered, as a person's terminal
// never gets one.
void asSysopTerminal(CallerScreen& term);

// The 52 lines of a DOOR.SYS for a test caller "JOHN DOE" (line numbers are
// 1-based). remote(n) puts the caller on COMn; local() makes it local.
struct DoorSys {
  std::array<std::string, 52> lines;
  static DoorSys remote(int port = 1);
  static DoorSys local();
  std::string& line(int n) { return lines.at(n - 1); }
  const std::string& line(int n) const { return lines.at(n - 1); }
  std::string text() const;  // CR LF after every line
};

// What is wrong with a DOOR.SYS as the door writes it back: "" when the
// bytes are exactly 52 lines, each ended by CR LF, with no other CR or LF.
std::string doorSysDefect(const std::string& bytes);

// The door's configuration file: drop-file path, board name, two free
// lines, the reserved item and the activity-log switch (both omitted when
// `logActivity` is nullopt, so the file ends after line 4).
std::string kvarnConfig(const std::string& dropFile, const std::string& board,
                        std::optional<std::string> logActivity = "Y");

// A door directory: a fresh temporary directory the door runs in.
class DoorDir {
 public:
  DoorDir() = default;
  // Also removes the attach socket a door killed in it left in /tmp.
  ~DoorDir();
  DoorDir(const DoorDir&) = delete;
  DoorDir& operator=(const DoorDir&) = delete;
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Writes a shell script and makes it executable.
  void writeScript(const std::string& name, const std::string& body) const;
  // KVARN.CFG naming DOOR.SYS for `board`, and the DOOR.SYS.
  void writeDoor(const DoorSys& doorSys, const std::string& board = "Test BBS",
                 std::optional<std::string> logActivity = "Y") const;
  // A stand-in module program: shows `banner` to the caller on the line
  // named by KVARN_COM1, removes the marker and starts the door again with
  // the same arguments (through KVARN_DOOR), as the real programs do.
  void writeModule(const std::string& name, const std::string& banner) const;
  // The text lines of a file, line ends removed.
  std::vector<std::string> lines(const std::string& name) const;

 private:
  TempDir dir_;
};

// A door directory for a caller on a raw socket, as WWIV hands it over:
// KVARN.CFG naming door32.sys, and a DOOR32.SYS of comm type 0 whose line 2
// is the socket's descriptor `socket` (the caller JOHN DOE, 59 minutes).
void writeRawSocketDoor(const DoorDir& dir, int socket);

// How the child is set up before the program starts: another user (when the
// test runs as root, to make permission bits count), and a largest file it
// may write (RLIMIT_FSIZE with SIGXFSZ ignored, so a write past it fails
// with EFBIG as on a full disk).
struct ChildSetup {
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  std::optional<unsigned long> maxFileBytes;
  // A terminal device that becomes the program's controlling terminal and
  // its stdin, stdout and stderr (output() is then empty).
  std::optional<std::string> terminal;
  // stderr kept apart from stdout (errors(); output() is stdout alone).
  bool stderrApart = false;
};

// One run of a program in a directory, stdin from /dev/null, stdout and
// stderr kept. The environment is the test's own without any KVARN_
// setting, plus `env`. A process still running at destruction is killed.
class DoorProcess {
 public:
  DoorProcess(const std::string& binary, const std::vector<std::string>& args,
              const std::string& cwd, const std::map<std::string, std::string>& env,
              const ChildSetup& setup = {});
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  bool running();
  // The exit code once the program has ended (128 + n after signal n);
  // nullopt when it is still running after the timeout.
  std::optional<int> waitExit(int timeoutMs = kE2eTimeoutMs);
  // What it wrote on stdout and stderr.
  std::string output() const;
  // What it wrote on stderr, when ChildSetup::stderrApart kept it apart.
  std::string errors() const;
  // Processes still in the program's session (it starts its own): children
  // it left behind. Empty once everything it started has ended.
  std::vector<pid_t> sessionProcesses() const;

 private:
  void reap(int status);
  TempDir logDir_;
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

// A copy of a program that any user can run, for a test that runs it as
// another user: the build tree may be out of that user's reach (a clone
// under /root, which is mode 700). It lives in a temporary directory of its
// own, mode 755, removed with the copy.
class ProgramCopy {
 public:
  explicit ProgramCopy(const std::string& program);
  ProgramCopy(const ProgramCopy&) = delete;
  ProgramCopy& operator=(const ProgramCopy&) = delete;
  const std::string& path() const { return path_; }

 private:
  TempDir dir_;
  std::string path_;
};

// Whether a child that takes on `setup`'s user and group can run `program`
// (and read, write and enter `dir`, when one is given); "" when it can, else
// what it cannot.
std::string reachableFor(const ChildSetup& setup, const std::string& program,
                         const std::string& dir = "");

// The usual start of a door: `binary KVARN.CFG` in the directory, the
// caller's device as COM1, no sysop console, KVARN_DOOR naming the binary
// (for the stand-in modules), plus `env`.
std::unique_ptr<DoorProcess> startDoor(const std::string& binary, const DoorDir& dir,
                                       const CallerScreen& caller,
                                       std::map<std::string, std::string> env = {},
                                       const ChildSetup& setup = {});

// "hh:mm" of the local time `minutesAgo` minutes before now.
std::string clockMinutesAgo(int minutesAgo);

#ifdef KV_SOURCE_DIR
// The first ```sh block after `heading` in docs/sysop-guide.md, as printed
// ("" when there is none): the recipes the tests run as the guide shows them.
inline std::string guideScript(const std::string& heading) {
  const std::string g = readFile(KV_SOURCE_DIR "/docs/sysop-guide.md");
  const size_t at = g.find(heading);
  const size_t open = at == std::string::npos ? at : g.find("```sh\n", at);
  const size_t close = open == std::string::npos ? open : g.find("\n```", open + 6);
  return close == std::string::npos ? "" : g.substr(open + 6, close - open - 5);
}
#endif
// `text` with each key of `paths` replaced by its value (the guide's paths
// by the test's own).
std::string withPaths(std::string text, const std::map<std::string, std::string>& paths);

// The full path of a program on PATH, or "" when there is none.
std::string onPath(const std::string& name);
// Whether anything is at `path` (a link counts, whether it leads anywhere or not).
bool present(const std::string& path);
// Asks `done` until it says yes (true) or `timeoutMs` has passed (false).
template <class Pred>
bool within(int timeoutMs, Pred done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A board's socket handed to the door, with the caller's end relayed to a
// terminal emulator's device: copies bytes both ways until either side is
// gone or the relay is dropped. A protocol on the caller's side (a telnet
// client) takes the bytes instead: `fromSocket` and `fromTerminal` get the
// relay and what arrives, and return false to stop; they write through the
// relay's writeTerminal and writeSocket.
class SocketRelay {
 public:
  using Take = std::function<bool(const SocketRelay& relay, const char* bytes, size_t n)>;
  SocketRelay(int socket, const std::string& terminal, Take fromSocket = {},
              Take fromTerminal = {});
  ~SocketRelay();
  SocketRelay(const SocketRelay&) = delete;
  SocketRelay& operator=(const SocketRelay&) = delete;
  bool ok() const { return tty_ >= 0; }
  bool writeTerminal(const char* bytes, size_t n) const;
  bool writeSocket(const char* bytes, size_t n) const;

 private:
  void run();
  int socket_;
  int tty_ = -1;
  Take fromSocket_, fromTerminal_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

#ifdef KV_SOURCE_DIR
// A file of examples/ in the source tree.
inline std::string example(const std::string& name) {
  return std::string(KV_SOURCE_DIR) + "/examples/" + name;
}
#endif
#ifdef KV_BINARY_DIR
// The example scripts find kvarn and kvclean on PATH, as after an install.
inline std::map<std::string, std::string> withPrograms(
    std::map<std::string, std::string> env = {}) {
  env["PATH"] = std::string(KV_BINARY_DIR) + ":" + std::getenv("PATH");
  return env;
}
#endif

// Why a wait on a door failed: the caller's screen, what the door wrote on
// stdout and stderr, and LINTEL.ERR of its directory.
std::string visitReport(const CallerScreen& caller, DoorProcess& door, const DoorDir& dir);
// Title, menu, then `key`: the door's exit code is `exitCode`.
void menuThen(CallerScreen& caller, DoorProcess& door, const DoorDir& dir, const char* key,
              int exitCode);

// The caller's side of a whole visit: title, menu, the list module (a demo
// stand-in) and back, goodbye.
void visitThroughStandIn(CallerScreen& caller);
// What kvclean leaves of a visit: nothing.
void expectCleaned(const std::string& dir);

// A loopback port nobody listens on right now (-1 when none was found).
int freeLoopbackPort();
// Whether something listens on the loopback port (the kernel's TCP table).
bool listening(int port);

}  // namespace kvtest
