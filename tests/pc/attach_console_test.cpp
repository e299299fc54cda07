// The door's side of an attached sysop console, in one process: a sysop's
// client played by the test on the socket, the door's console with the
// real wait. What the sysop's terminal shows is what a terminal emulator
// (libvterm) makes of the bytes the client receives.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/attach.h"
#include "pc/clock.h"
#include "pc/screen.h"
#include "pc/terminal.h"
#include "pc/wait.h"
#include "support/tempdir.h"

#ifdef KV_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

using namespace std::chrono_literals;
namespace at = pc::attach;

// The sysop's client, played by the test: one connection to the door.
class Sysop {
 public:
  // A connect on a Unix socket succeeds once the listener's queue has it, before the door takes
  // the connection in, so connected() says nothing about being attached. The zeroed address and
  // the length less one keep sun_path ended by a NUL.
  explicit Sysop(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Sysop() { close(); }
  bool connected() const { return connected_; }
  // Setting fd_ to -1 lets the destructor follow an explicit close without closing a descriptor
  // number that has since been reused. It also makes read() return at once.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // MSG_NOSIGNAL turns a send to a door that has closed into a failed assertion instead of a
  // SIGPIPE that would end the whole test program. ASSERT_EQ leaves only this helper; the calling
  // test runs on.
  void sendRaw(const std::string& bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void send(char type, const std::string& payload) const { sendRaw(at::message(type, payload)); }
  void hello(int rows = 25, int cols = 80, const std::string& term = "xterm") const {
    send(at::Hello, at::helloPayload({rows, cols, term}));
  }
  // Messages that arrive within `ms` (shorter when the door closes).
  std::vector<at::Message> read(int ms = 200) {
    std::vector<at::Message> got;
    // The door shares the test's thread, so it does nothing while this loop runs: a test must give
    // it turns before reading. The loop lasts for the whole `ms` unless the door closes, even when
    // the messages came early.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (fd_ >= 0 && !closedByDoor_ && std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      // Short polls bound how far the loop can run past its deadline, to about 10 ms.
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative value an error such as a reset; both count as the
      // door having closed. Messages cut out before that are still returned.
      if (n <= 0) {
        closedByDoor_ = true;
        break;
      }
      // The reader is a member, not a local, so a message cut at the end of one read() is
      // completed by the next.
      reader_.add(std::string_view(buf, static_cast<size_t>(n)));
      while (auto m = reader_.next()) got.push_back(*m);
    }
    return got;
  }
  bool closedByDoor() const { return closedByDoor_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closedByDoor_ = false;
  at::Reader reader_;
};

// The payloads are joined because a text on the screen may be spread over several Output messages;
// a search in one message alone could miss it.
std::string outputOf(const std::vector<at::Message>& ms) {
  std::string s;
  for (const auto& m : ms)
    if (m.type == at::Output) s += m.payload;
  return s;
}
// An empty notice and no notice are different results. The tests keep them apart with
// value_or("(none)"): a detach expects "", which a missing notice would not match.
std::optional<std::string> noticeIn(const std::vector<at::Message>& ms) {
  for (const auto& m : ms)
    if (m.type == at::Notice) return m.payload;
  return std::nullopt;
}

#ifdef KV_HAVE_VTERM
// What a 25x80 terminal shows after the bytes; non-ASCII cells read '?'.
class View {
 public:
  View() {
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    vs_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(vs_, 1);
  }
  ~View() { vterm_free(vt_); }
  void feed(const std::string& b) { vterm_input_write(vt_, b.data(), b.size()); }
  // Rows count from 1 as in Screen, libvterm's from 0, hence r - 1. An empty cell holds 0 and
  // becomes a space, so the result is 80 characters long whatever was drawn.
  std::string row(int r) const {
    std::string s;
    for (int c = 0; c < 80; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(vs_, VTermPos{r - 1, c}, &cell);
      const uint32_t ch = cell.chars[0];
      s += ch == 0 ? ' ' : ch < 128 ? static_cast<char>(ch) : '?';
    }
    return s;
  }

 private:
  VTerm* vt_;
  VTermScreen* vs_;
};
#endif

class AttachConsoleTest : public ::testing::Test {
 protected:
  AttachConsoleTest() : wait(clock), sysop(local, wait) {}
  void SetUp() override { ASSERT_EQ(sysop.serveAt(dir / "door.sock"), ""); }

  // One turn of the door's loop: draw, then wait a little for input.
  void doorTurn(int ms = 20) {
    // show() gives the console the frame, and the wait is where the sysop's socket gets served:
    // greetings, keys and detaches take effect there. A test that only calls show() does not let a
    // new sysop in.
    sysop.show(screen);
    wait.until(clock.monotonicMs() + ms);
  }
  void doorTurns(int n) {
    for (int i = 0; i < n; ++i) doorTurn();
  }
  void write(const std::string& text, int row) {
    // The text starts in column 1 and overwrites only its own length; the rest of the row keeps
    // what it had.
    screen.setCursor(row, 1);
    for (char c : text) screen.teletype(static_cast<uint8_t>(c), 0x0F);
  }
  std::string path() const { return dir / "door.sock"; }

  // The order of these members matters. Each is built before the one that is handed it (clock,
  // then wait and local, then sysop), and they are destroyed in reverse, so the directory outlasts
  // the console whose socket lies in it.
  kvtest::TempDir dir;
  pc::RealClock clock;
  pc::RealWait wait;
  pc::HeadlessTerminal local;
  pc::AttachConsole sysop;
  pc::Screen screen;
};

TEST_F(AttachConsoleTest, TheSocketIsTheOwnersOnlyAndGoesAwayAtTheEnd) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the socket's place would fail the S_ISSOCK
  // check.
  ASSERT_EQ(::lstat(path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // restore() is the console's end: it takes the socket's name out of the directory and stops
  // serving, which the two checks below look at separately.
  sysop.restore();
  EXPECT_NE(::lstat(path().c_str(), &st), 0) << "the socket outlived the door";
  EXPECT_FALSE(sysop.serving());
}

TEST_F(AttachConsoleTest, AttachShowsTheCurrentScreenAtOnce) {
#ifndef KV_HAVE_VTERM
  GTEST_SKIP() << "libvterm is not installed";
#else
  write("Command >", 16);
  write("JOHN DOE status", 24);
  sysop.show(screen);  // the door drew before anyone attached
  Sysop s(path());
  ASSERT_TRUE(s.connected());
  s.hello();
  // No new frame of the door: the attach alone draws.
  for (int i = 0; i < 10 && !sysop.drawing(); ++i) wait.until(clock.monotonicMs() + 20);
  // The terminal starts empty, so both texts can only come from a whole drawing sent on attaching,
  // not from changes against an earlier frame.
  View v;
  v.feed(outputOf(s.read()));
  EXPECT_EQ(v.row(16).substr(0, 9), "Command >");
  EXPECT_EQ(v.row(24).substr(0, 15), "JOHN DOE status");
  // The local terminal is a headless one, so this answer comes from the attached sysop.
  EXPECT_FALSE(sysop.headless());
#endif
}

TEST_F(AttachConsoleTest, OnlyWhatChangedIsSentAgain) {
  write("Command >", 16);
  Sysop s(path());
  s.hello();
  doorTurns(5);
  // This read must empty the socket. Anything left of the first drawing would turn up in `next`
  // and look like unchanged cells sent again.
  const std::string first = outputOf(s.read());
  ASSERT_NE(first.find("Command >"), std::string::npos);
  write("x", 17);
  doorTurns(3);
  const std::string next = outputOf(s.read());
  EXPECT_NE(next.find('x'), std::string::npos);
  EXPECT_EQ(next.find("Command >"), std::string::npos) << "unchanged cells were sent again";
  // One changed cell costs a cursor move, perhaps colours, and the letter; a redraw of the 25x80
  // screen would be far above this bound.
  EXPECT_LT(next.size(), 100u);
}

// `sent` holds the bytes as the sysop's terminal produces them, `key` what readKey() must return
// for them.
struct KeyCase {
  const char* name;
  std::string sent;
  std::string key;
};

class AttachKeys : public AttachConsoleTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(AttachKeys, TheSysopsKeysAreTheLocalKeyboardsKeys) {
  Sysop s(path());
  s.hello();
  doorTurns(3);
  s.send(at::Keys, GetParam().sent);
  std::string k;
  // A key passes through the socket and the wait before readKey() has it, so the loop gives the
  // door up to 20 turns of 20 ms, about 400 ms, and stops at the first key.
  for (int i = 0; i < 20 && k.empty(); ++i) {
    doorTurn();
    k = sysop.readKey();
  }
  EXPECT_EQ(k, GetParam().key);
}

// Cursor keys come in two forms, ESC [ and ESC O, depending on the terminal's mode, and the cases
// use both: Up as ESC [ A, Down as ESC O B. AltX is ESC followed by the letter, which must not be
// read as two keys.
INSTANTIATE_TEST_SUITE_P(
    AsXtermSendsThem, AttachKeys,
    ::testing::Values(
        KeyCase{"Up", "\x1b[A", pc::key::Up}, KeyCase{"Down", "\x1bOB", pc::key::Down},
        KeyCase{"Left", "\x1b[D", pc::key::Left}, KeyCase{"Right", "\x1b[C", pc::key::Right},
        KeyCase{"Home", "\x1b[H", pc::key::Home}, KeyCase{"F3", "\x1bOR", pc::key::F3},
        KeyCase{"F4", "\x1bOS", pc::key::F4}, KeyCase{"F5", "\x1b[15~", pc::key::F5},
        KeyCase{"F7", "\x1b[18~", pc::key::F7}, KeyCase{"F8", "\x1b[19~", pc::key::F8},
        KeyCase{"F9", "\x1b[20~", pc::key::F9}, KeyCase{"F10", "\x1b[21~", pc::key::F10},
        KeyCase{"AltX", "\x1bx", pc::key::AltX}, KeyCase{"Letter", "g", "g"},
        KeyCase{"Enter", "\r", pc::key::Enter}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AttachConsoleTest, ASecondSysopIsRefusedAndTheFirstStays) {
  Sysop first(path());
  first.hello();
  doorTurns(3);
  // Takes the first drawing off the socket, so that the last check of this test can only find text
  // drawn after the refusal.
  first.read();
  Sysop second(path());
  ASSERT_TRUE(second.connected());
  second.hello();
  doorTurns(3);
  // The second client is accepted just long enough to be told why. The notice has to be sent
  // before the close, or the client would see only a lost connection.
  auto got = second.read();
  EXPECT_EQ(noticeIn(got).value_or("(none)"), "Another sysop is already attached to this door.");
  EXPECT_TRUE(second.closedByDoor());
  EXPECT_EQ(outputOf(got), "") << "the refused side saw the screen";

  write("still here", 5);
  doorTurns(3);
  EXPECT_NE(outputOf(first.read()).find("still here"), std::string::npos);
}

TEST_F(AttachConsoleTest, AnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // Open the place up so that only the credential check stands in the way.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  // Connecting needs search permission on the directory and write permission on the socket. With
  // either missing the child's connect would fail and the credential check would never be reached.
  ASSERT_EQ(::chmod(path().c_str(), 0777), 0);
  // The child has its own copy of memory after the fork, so what it was told comes back through
  // this pipe.
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  // The child leaves by _exit on each path below. A normal return would run the fixture's
  // destructors and the rest of the test program a second time, on the same directory and socket.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(result[0]);
    // The group goes first: once the user is no longer root, setgid would be refused. Exit codes 2
    // and 3 tell a failed change of user from a failed connect.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    Sysop s(path());
    if (!s.connected()) ::_exit(3);
    s.hello();
    auto got = s.read(5000);
    // Screen output that reached the refused user is marked by "+out", so it fails the comparison
    // of the notice in the parent.
    const std::string n = noticeIn(got).value_or("(none)") + (outputOf(got).empty() ? "" : "+out");
    [[maybe_unused]] ssize_t w = ::write(result[1], n.data(), n.size());
    ::_exit(0);
  }
  ::close(result[1]);
  std::string told;
  // Up to 300 turns of 20 ms are about 6 s, longer than the child's 5 s read, so the parent does
  // not give up first.
  for (int i = 0; i < 300; ++i) {
    doorTurn();
    pollfd p{result[0], POLLIN, 0};
    // A zero timeout keeps the door's turns going while the child has nothing to say. The poll
    // also reports the pipe's end, as the parent has closed its own writing side; a child that
    // exits without writing ends the loop with `told` empty.
    if (::poll(&p, 1, 0) > 0) {
      char buf[256];
      const ssize_t n = ::read(result[0], buf, sizeof buf);
      if (n > 0) told.assign(buf, static_cast<size_t>(n));
      break;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(result[0]);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(told, "Only the door's own user and root may attach to its console.");
  EXPECT_FALSE(sysop.attached());
}

// `bytes` go on the socket as they are, with no greeting before them.
struct JunkCase {
  const char* name;
  std::string bytes;
};

class AttachJunk : public AttachConsoleTest, public ::testing::WithParamInterface<JunkCase> {};

TEST_P(AttachJunk, EndsTheSessionNotTheDoor) {
  {
    Sysop s(path());
    s.sendRaw(GetParam().bytes);
    doorTurns(5);
    s.read(50);
    // Either sign is enough: the client saw the close, or the console no longer counts it as
    // attached.
    EXPECT_TRUE(s.closedByDoor() || !sysop.attached());
  }
  // The client's own socket closed at the end of the block above; these turns let the door notice
  // that before the seat is checked.
  doorTurns(2);
  EXPECT_FALSE(sysop.attached());
  // The door goes on and the next sysop is served.
  write("after the junk", 3);
  Sysop next(path());
  next.hello();
  doorTurns(3);
  EXPECT_NE(outputOf(next.read()).find("after the junk"), std::string::npos);
}

// Only some cases break the framing. Others are well-formed messages that must still end the
// session: keys before a greeting, a terminal name that is a path, a type the door does not know.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachJunk,
    ::testing::Values(JunkCase{"NotAProtocol", "GET / HTTP/1.0\r\n\r\n"},
                      JunkCase{"KeysBeforeHello", at::message(at::Keys, "\x1b[21~")},
                      JunkCase{"BadMagic", at::message(at::Hello, "KVARN9\0\31\0\120xterm")},
                      JunkCase{"TerminalNameAPath",
                               at::message(at::Hello, at::helloPayload({25, 80, "../../x"}))},
                      JunkCase{"TooLong", std::string("K\xff\xff") + std::string(5000, 'x')},
                      JunkCase{"UnknownType", at::message('Z', "")}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(AttachConsoleTest, AnUnknownTerminalTypeIsToldNotShown) {
  Sysop s(path());
  // The name has only letters and hyphens, so the greeting itself is accepted and the failure
  // comes later, when the door tries to draw for that type. That is why the sysop gets a notice
  // naming it.
  s.hello(25, 80, "no-such-terminal-type");
  doorTurns(3);
  auto got = s.read();
  EXPECT_EQ(noticeIn(got).value_or("(none)"),
            "The door cannot draw on a terminal of type no-such-terminal-type.");
  EXPECT_FALSE(sysop.attached());
}

// A sysop's side that stops reading: the door's draws never block, and once
// the side reads again it gets the screen as it now is.
TEST_F(AttachConsoleTest, ASysopWhoStopsReadingNeverHoldsTheDoor) {
#ifndef KV_HAVE_VTERM
  GTEST_SKIP() << "libvterm is not installed";
#else
  Sysop s(path());
  s.hello();
  doorTurns(3);
  View v;
  v.feed(outputOf(s.read()));
  // Frames that change every cell, far more than the socket holds.
  for (int i = 0; i < 3000; ++i) {
    // The letter changes with each frame, so all 23 x 79 = 1817 written cells differ from the
    // frame before and have to be sent again. Over 3000 frames that is more than five million
    // cells.
    const char c = static_cast<char>('A' + i % 26);
    for (int r = 1; r <= 23; ++r) write(std::string(79, c), r);
    // With no time to wait, each turn offers a frame and goes on. A draw that blocked on the full
    // socket would hang the test here, since the only reader is this same thread.
    doorTurn(0);
  }
  write("the last frame", 12);
  doorTurn(0);
  EXPECT_TRUE(sysop.attached());
  // Reading and door turns must alternate: a read makes room in the socket, and only a turn of the
  // door can fill it again.
  for (int i = 0; i < 200; ++i) {
    v.feed(outputOf(s.read(10)));
    doorTurn(5);
  }
  v.feed(outputOf(s.read(100)));
  EXPECT_EQ(v.row(12).substr(0, 14), "the last frame");
  // 2999 % 26 is 9, so the last frame is made of 'J'. Column 80 was never written, hence the
  // trailing space in the comparison.
  const char last = static_cast<char>('A' + 2999 % 26);
  EXPECT_EQ(v.row(1), std::string(79, last) + " ");
#endif
}

TEST_F(AttachConsoleTest, ASysopGoneMidFrameLeavesTheDoorGoingOn) {
  Sysop s(path());
  s.hello();
  doorTurns(3);
  for (int r = 1; r <= 23; ++r) write(std::string(79, 'Q'), r);
  sysop.show(screen);
  char half[100];
  // Nothing has been read since the greeting, so these 100 bytes at most are the start of the
  // first drawing, and the rest is still unread when the socket closes.
  [[maybe_unused]] ssize_t n = ::recv(s.fd(), half, sizeof half, 0);
  s.close();
  // Row 2 changes in each turn, so the door has something new to send to a sysop who is gone. Only
  // its first ten columns change; the Qs stay in the others for the next sysop to see.
  for (int i = 0; i < 5; ++i) {
    write(std::string(10, static_cast<char>('a' + i)), 2);
    doorTurn();
  }
  EXPECT_FALSE(sysop.attached());
  Sysop again(path());
  again.hello();
  doorTurns(3);
  EXPECT_NE(outputOf(again.read()).find("QQQQ"), std::string::npos);
}

TEST_F(AttachConsoleTest, DetachPutsTheTerminalBackAndFreesTheSeat) {
  Sysop s(path());
  s.hello();
  doorTurns(3);
  s.read();
  s.send(at::Detach, "");
  doorTurns(3);
  auto got = s.read();
  // A detach the sysop asked for needs no explanation, so the notice comes but is empty.
  EXPECT_EQ(noticeIn(got).value_or("(none)"), "");
  // ESC [ ? 1049 l leaves the alternate screen, which brings back what the sysop's shell showed
  // before attaching.
  EXPECT_NE(outputOf(got).find("\x1b[?1049l"), std::string::npos)
      << "no way back to the shell's screen";
  EXPECT_TRUE(s.closedByDoor());
  EXPECT_FALSE(sysop.attached());
  // The seat is free only if a new client is drawn for, not merely connected: a second client can
  // connect while the first still holds the seat.
  Sysop again(path());
  again.hello();
  doorTurns(3);
  EXPECT_TRUE(sysop.drawing());
}

TEST_F(AttachConsoleTest, TheDoorsEndTellsTheSysop) {
  Sysop s(path());
  s.hello();
  doorTurns(3);
  s.read();
  // No door turn follows, so restore() itself has to send the notice and close the connection.
  sysop.restore();
  auto got = s.read();
  EXPECT_EQ(noticeIn(got).value_or("(none)"), "The door has ended.");
  EXPECT_TRUE(s.closedByDoor());
}

TEST_F(AttachConsoleTest, TheShellRunsOnTheSysopsSideWhileTheDoorWaits) {
  Sysop s(path());
  s.hello();
  doorTurns(3);
  s.read();
  s.send(at::Keys, "\x1b[15~");
  std::string k;
  // The key has to be taken by readKey() first: it is what marks the shell request as the sysop's.
  // Without a key from that side runShellElsewhere() returns nullopt.
  for (int i = 0; i < 20 && k.empty(); ++i) {
    doorTurn();
    k = sysop.readKey();
  }
  ASSERT_EQ(k, pc::key::F5);
  // runShellElsewhere() holds the calling thread until the sysop's side reports back, so the
  // client has to answer from another one. Its read runs the full 2 s, so the reply comes after
  // about that long.
  std::thread side([&] {
    auto got = s.read(2000);
    bool asked = false;
    for (const auto& m : got) asked = asked || m.type == at::Shell;
    // The payload is the shell's exit status in one byte: 7 here, the value runShellElsewhere()
    // must return.
    if (asked) s.send(at::ShellDone, std::string(1, '\x07'));
  });
  const std::optional<int> status = sysop.runShellElsewhere();
  // The join comes before the main thread uses the client again, so its reader and flags are
  // touched by one thread at a time.
  side.join();
  EXPECT_EQ(status, 7);
  // Back from the shell: the screen is drawn whole again.
  write("I'm back", 10);
  doorTurns(3);
  EXPECT_NE(outputOf(s.read()).find("I'm back"), std::string::npos);
}

TEST_F(AttachConsoleTest, ALocalKeysShellStaysLocal) {
  Sysop s(path());
  s.hello();
  doorTurns(3);
  // A sysop is attached but has sent no key, so the request counts as local. nullopt tells the
  // caller to run the shell itself, which differs from a status of 0.
  EXPECT_EQ(sysop.runShellElsewhere(), std::nullopt);
}

TEST_F(AttachConsoleTest, NobodyAttachedWakesNothing) {
  const int before = wait.wakeups();
  // Five turns of 40 ms run to their deadlines. The count staying the same shows that the
  // listening socket alone adds no wakeups to an idle door.
  for (int i = 0; i < 5; ++i) doorTurn(40);
  EXPECT_EQ(wait.wakeups(), before);
}

TEST_F(AttachConsoleTest, AStaleSocketIsReplacedAndALiveOneLeftAlone) {
  // A second door in the same directory finds this one live.
  pc::RealWait otherWait(clock);
  pc::HeadlessTerminal otherLocal;
  pc::AttachConsole other(otherLocal, otherWait);
  // A live socket is not an error: serveAt() returns the empty text both here and on success, and
  // only serving() tells the two apart.
  EXPECT_EQ(other.serveAt(path()), "");
  EXPECT_FALSE(other.serving());
  // A console that never served must not remove the name on its way out, as it belongs to the
  // first door.
  other.restore();
  struct stat st {};
  EXPECT_EQ(::lstat(path().c_str(), &st), 0) << "the live door's socket was removed";

  // A socket nobody listens on (a door killed with kill -9) is taken over.
  const std::string stale = dir / "stale.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, stale.c_str(), sizeof a.sun_path - 1);
  // bind makes the name in the directory and closing the descriptor leaves it there. With no
  // listener behind it a connect is refused, which is how it differs from a live door's socket.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  pc::AttachConsole third(otherLocal, otherWait);
  EXPECT_EQ(third.serveAt(stale), "");
  EXPECT_TRUE(third.serving());
}

TEST(AttachMessages, ReaderCutsAStreamGivenInAnyPieces) {
  const std::string stream =
      at::message('K', "abc") + at::message('W', at::sizePayload(30, 100)) + at::message('D', "");
  at::Reader r;
  std::vector<at::Message> got;
  // One byte at a time cuts the stream at every possible place, including inside a header. The
  // last message has no payload and must come out without waiting for more bytes.
  for (char c : stream) {
    r.add(std::string_view(&c, 1));
    while (auto m = r.next()) got.push_back(*m);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].payload, "abc");
  EXPECT_EQ(at::parseSize(got[1].payload), std::make_pair(30, 100));
  EXPECT_EQ(got[2].type, 'D');
  EXPECT_FALSE(r.bad());
}

TEST(AttachMessages, HelloTakesPlainTerminalNamesOnly) {
  EXPECT_TRUE(at::parseHello(at::helloPayload({25, 80, "xterm-256color"})));
  // Dot, plus and underscore are allowed besides letters, digits and hyphens, while the slash
  // below is not, so a name cannot lead out of a terminal database's directory.
  EXPECT_TRUE(at::parseHello(at::helloPayload({25, 80, "screen.xterm+x_1"})));
  EXPECT_FALSE(at::parseHello(at::helloPayload({25, 80, "/etc/passwd"})));
  EXPECT_FALSE(at::parseHello(at::helloPayload({25, 80, ""})));
  // Too small and too large are treated differently: a size of zero refuses the greeting, one
  // beyond the maximum is cut down to it.
  EXPECT_FALSE(at::parseHello(at::helloPayload({0, 80, "xterm"})));
  // A larger terminal is drawn for as if it were the largest the door draws.
  const auto huge = at::parseHello(at::helloPayload({1000, 5000, "xterm"}));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->rows, at::MaxRows);
  EXPECT_EQ(huge->cols, at::MaxCols);
  EXPECT_EQ(at::parseSize(at::sizePayload(65535, 65535)), std::make_pair(at::MaxRows, at::MaxCols));
}

// The most memory the process has had, in kB.
long peakKb() {
  // VmHWM is the high-water mark of resident memory and never falls, so a difference of two calls
  // is the growth of the peak between them. The text after the six characters of the label is
  // blanks, the number and "kB"; stol skips the blanks and stops after the number. Without such a
  // line the result is 0.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A greeting of 1000x1000 cost the door about 85 MB (ncurses keeps cells
// for the whole terminal; measured here: 84.8 MB more at the peak), and a
// flood of huge and tiny resizes kept it busy: the size is capped (2.7 MB
// more), and the sizes of one burst are applied once; the sysop stays
// attached and drawn for.
TEST_F(AttachConsoleTest, AHugeTerminalCostsTheDoorLittle) {
  write("Command >", 16);
  const long before = peakKb();
  Sysop s(path());
  s.hello(1000, 1000);
  doorTurns(5);
  ASSERT_TRUE(sysop.drawing());
  s.read();
  EXPECT_LT(peakKb() - before, 20'000) << "kB more at the peak for a 1000x1000 sysop";
  // A hundred sizes alternate between 1000x1000 and 1x1, then a last one of 25x80. They go out in
  // one send so that the door finds them together.
  std::string burst;
  for (int i = 0; i < 100; ++i)
    burst += at::message(at::Size, i % 2 ? at::sizePayload(1, 1) : at::sizePayload(1000, 1000));
  burst += at::message(at::Size, at::sizePayload(25, 80));
  s.sendRaw(burst);
  doorTurns(5);
  // The text has not changed since the first drawing, which was read above, so finding it here
  // means the screen was drawn whole again for the last size.
  const std::string after = outputOf(s.read());
  EXPECT_TRUE(sysop.attached());
  EXPECT_NE(after.find("Command >"), std::string::npos) << "drawn again at the last size";
}

// Only what the console draws reaches the sysop's terminal, whoever sends
// it: a title, an operating-system command, a device string, a request the
// terminal would answer, a mouse mode are dropped whole, in pieces too.
TEST(AttachFilter, PassesOnlyWhatTheConsoleDraws) {
  struct Case {
    const char* what;
    // Each piece is one call to pass() on the same filter, so a case with several pieces checks
    // what the filter remembers between calls.
    std::vector<std::string> pieces;
    std::string passed;
  };
  // Some literals are split after a hex escape because C++ would take a following hex digit into
  // it: "\x1b7" is one escape, "\x1b" "7" two characters. In the 8-bit case only the introducer is
  // dropped, raw or as UTF-8, and the "6n" after it passes as plain text.
  const Case cases[] = {
      {"text and UTF-8", {"Command >", " \xe2\x95\x90"}, "Command > \xe2\x95\x90"},
      {"drawing",
       {"\x1b[1;1H\x1b[0;1;37;44m\x1b[2J\x1b[K\x1b[?25l\x1b[?1049h\x1b(0q\x1b(B"},
       "\x1b[1;1H\x1b[0;1;37;44m\x1b[2J\x1b[K\x1b[?25l\x1b[?1049h\x1b(0q\x1b(B"},
      {"256 colours, a scroll region, save and restore",
       {"\x1b[38;5;208m\x1b[1;23r\x1b"
        "7\x1b"
        "8\x1b[5b"},
       "\x1b[38;5;208m\x1b[1;23r\x1b"
       "7\x1b"
       "8\x1b[5b"},
      {"a window title",
       {"a\x1b]0;owned\x07"
        "b"},
       "ab"},
      {"a title ended by ST, in pieces", {"a\x1b]2;ow", "ned\x1b", "\\b"}, "ab"},
      {"a device string", {"\x1bP+q544e\x1b\\c"}, "c"},
      {"a request the terminal answers", {"\x1b[6n\x1b[c\x1b[>c\x1b[21t"}, ""},
      {"mouse and focus reports", {"\x1b[?1000h\x1b[?1004h\x1b[?2004h"}, ""},
      {"a full reset and a print",
       {"\x1b"
        "c\x1b[5i"},
       ""},
      {"8-bit CSI and C1 in UTF-8",
       {"\x9b"
        "6n\xc2\x9b"
        "6n"},
       "6n6n"},
      {"control bytes", {std::string("\x00\x01\x05\x7f", 4) + "\a\b\t\r\n"}, "\a\b\t\r\n"},
      {"a sequence cut by a control", {"\x1b[12\x18x"}, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new filter for each case, so a sequence left open by one cannot swallow the start of the
    // next.
    at::OutputFilter f;
    std::string got;
    for (const auto& p : c.pieces) got += f.pass(p);
    EXPECT_EQ(got, c.passed);
  }
}

TEST(AttachPlace, NamedAfterTheDirectoryNotItsPath) {
  kvtest::TempDir d;
  // A second path to the same directory. The names must be equal, or a sysop who came through the
  // link would look for a different socket than the door serves.
  const std::string link = d / "link";
  ASSERT_EQ(::symlink(d.path().c_str(), link.c_str()), 0);
  auto a = at::socketName(d.path()), b = at::socketName(link);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(at::socketName(d / "missing"), std::nullopt);
  EXPECT_EQ(at::socketDir(1000), "/tmp/kvarn-1000");
}

}  // namespace
