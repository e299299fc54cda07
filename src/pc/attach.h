// The sysop's console for a terminal that attaches to a running door
// (`kvarn --attach`).
//
// Principles of operation: while the door runs it listens on a UNIX-domain
// socket named after the device and inode of the door directory, in a
// directory only the door's user can create names in: the user's runtime
// directory (/run/user/<uid>) when there is one, else /tmp/kvarn-<uid>, or,
// when another user took that name first, a directory the door makes with a
// name no one can take before it (/tmp/kvarn-<uid>.XXXXXX). The door
// directory itself may sit on a network file system, where a socket does
// not reach across machines; these are each machine's own. The directory
// and the socket are the door's user's only, and every peer is checked once
// more with SO_PEERCRED: the door's own user and root may attach, one sysop
// at a time. A root client attaches only to the door of the user who holds
// the visit's lock (pc/marker.h), and only when the socket's peer is that
// process; with no visit running, to the door directory owner's.
//
// An attached sysop gets the console the door already draws: the same
// ncurses terminal, whose frames go into a memory file and whose keys come
// from a pipe. The door moves the bytes between those and the socket itself
// and never blocks on the socket: output waits in a bounded queue; a frame
// that does not fit is dropped, and the whole screen is drawn again once the
// sysop's side has caught up. Nothing here wakes the door while nobody is
// attached: the listening socket sits in the one poll the door does.
//
// Messages, both ways: a type byte, the payload's length in two bytes
// (high byte first), the payload.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/screen.h"
#include "pc/terminal.h"
#include "pc/wait.h"

namespace pc {

namespace attach {

// Sysop's side to the door.
inline constexpr char Hello = 'H';      // "KVARN1", rows and cols (2 bytes each), TERM
inline constexpr char Keys = 'K';       // bytes the sysop typed
inline constexpr char Size = 'W';       // rows and cols, after the sysop's window changed
inline constexpr char ShellDone = 'S';  // the shell ended; its status in one byte
inline constexpr char Detach = 'D';     // the sysop leaves; the door answers with a Notice
// The door to the sysop's side.
inline constexpr char Output = 'O';  // bytes for the sysop's terminal
inline constexpr char Shell = 'R';   // run the sysop's shell on the sysop's terminal now
inline constexpr char Notice = 'N';  // last message before the door closes: why (may be empty)

inline constexpr size_t MaxPayload = 0xFFFF;
// The largest message the door takes from the sysop's side.
inline constexpr size_t MaxInbound = 4096;
// The largest terminal the door draws for: a larger one is drawn as if it
// were this size (the door's screen is 80x25; each cell costs the door's
// ncurses memory, and a resize costs it time).
inline constexpr int MaxRows = 100, MaxCols = 250;

std::string message(char type, std::string_view payload);

struct Message {
  char type = 0;
  std::string payload;
};

// Cuts a byte stream into messages. A length above `limit` makes the
// stream bad: it is junk, not a protocol peer.
class Reader {
 public:
  explicit Reader(size_t limit = MaxPayload) : limit_(limit) {}
  void add(std::string_view bytes) { buf_.append(bytes); }
  std::optional<Message> next();
  bool bad() const { return bad_; }

 private:
  std::string buf_;
  size_t limit_;
  bool bad_ = false;
};

struct HelloData {
  int rows = 0, cols = 0;
  std::string term;
};
std::string helloPayload(const HelloData& h);
std::string sizePayload(int rows, int cols);
// nullopt for anything that is not a hello of this protocol, a size of 0,
// or a terminal name that is not a plain name; a size beyond MaxRows x
// MaxCols is cut to it.
std::optional<HelloData> parseHello(std::string_view payload);
std::optional<std::pair<int, int>> parseSize(std::string_view payload);

// /tmp/kvarn-<uid>
std::string socketDir(uid_t uid);
// /run/user/<uid>
std::string runtimeDir(uid_t uid);
// The places a door of `uid` may serve from, best first, that are
// directories of that user with no group or other bits: the runtime
// directory, /tmp/kvarn-<uid>, and /tmp/kvarn-<uid>.XXXXXX. `looked`, when
// given, gets a word on each place looked at (for the messages).
std::vector<std::string> socketDirs(uid_t uid, std::vector<std::string>* looked = nullptr);

// What the sysop's terminal is given of the door's output: only what the
// console draws (text, cursor movement, colours, erasing, scrolling, the
// character sets, the cursor's and keypad's modes, the alternate screen).
// Window titles, operating-system commands, device strings, reports the
// terminal would answer, mouse modes and every other sequence are dropped,
// whole, also when they come in pieces; malformed UTF-8 and control bytes
// but BEL, BS, TAB, LF, CR, SO and SI are dropped.
class OutputFilter {
 public:
  std::string pass(std::string_view bytes);

 private:
  void sequenceEnds(char final, std::string& out);
  enum class St { Text, Utf8, Esc, EscCharset, Csi, String, StringEsc };
  St st_ = St::Text;
  std::string seq_;  // the escape sequence so far
  int utf8Left_ = 0;
  std::string utf8_;
};
// "door-<dev>-<inode>.sock" for the door directory; nullopt when it cannot
// be looked at.
std::optional<std::string> socketName(const std::string& doorDir);

}  // namespace attach

// The door's console as the door sees it: its own console (`local`, a
// terminal or headless), and a sysop who may attach and detach at any time.
// Both show the same screen; keys come from both.
class AttachConsole : public Terminal {
 public:
  // `interrupt` (the signal pipe) ends a wait for an attached sysop's shell.
  AttachConsole(Terminal& local, Wait& wait, Waitable* interrupt = nullptr);
  ~AttachConsole() override;
  AttachConsole(const AttachConsole&) = delete;
  AttachConsole& operator=(const AttachConsole&) = delete;

  // Serves the console of the door in `doorDir`. Returns why it is not
  // served, or "" (served, or left to a live door in the same directory:
  // only one visit runs there, and this door is the one turned away).
  std::string serve(const std::string& doorDir);
  // Serves at `path` (tests choose their own place).
  std::string serveAt(const std::string& path);
  // A word on where the console is served when it is not the usual place
  // (another user took it first), for LINTEL.ERR; "" otherwise.
  const std::string& placeNote() const { return placeNote_; }
  // Stops serving and removes the socket; an attached sysop is told why.
  void stop(const std::string& why);
  bool serving() const;
  bool attached() const;
  // The sysop's side showed the screen (the hello was taken).
  bool drawing() const;
  const std::string& socketPath() const { return path_; }

  void show(const Screen& screen) override;
  std::string readKey() override;
  void suspend() override { local_.suspend(); }
  void resume() override { local_.resume(); }
  // Also ends an attached sysop's view ("The door has ended.") and the socket.
  void restore() override;
  bool headless() const override;
  std::optional<int> runShellElsewhere(int lineFd = -1) override;
  std::string takeSizeNote() override;
  int waitFd() const override { return local_.waitFd(); }
  void pump() override { local_.pump(); }
  void woke() override { local_.woke(); }
  void polled(short revents) override { local_.polled(revents); }
  int64_t nextEventMs() const override { return local_.nextEventMs(); }

  class Session;

 private:
  class Listener;
  enum class From { Local, Attached };

  Terminal& local_;
  Wait& wait_;
  Waitable* interrupt_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<Session> session_;
  std::string path_;
  std::string placeNote_;
  dev_t sockDev_ = 0;
  ino_t sockIno_ = 0;
  const Screen* lastScreen_ = nullptr;
  From from_ = From::Local;
  bool restored_ = false;
};

}  // namespace pc
