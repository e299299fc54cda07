#include "pc/comport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pc/error.h"
#include "pc/process.h"
#include "pc/ttymodes.h"

namespace pc {

// ---- The scripted line of the tests ----

// ---- Protocol layers ----

std::unique_ptr<ComPort> LineLayer::detachLine() {
  if (LineLayer* below = line_ ? line_->layer() : nullptr) return below->detachLine();
  return std::move(line_);
}

void LineLayer::attachLine(std::unique_ptr<ComPort> line) {
  if (LineLayer* below = line_ ? line_->layer() : nullptr)
    return below->attachLine(std::move(line));
  line_ = std::move(line);
}

bool LineLayer::hasLine() const {
  if (const LineLayer* below = line_ ? line_->layer() : nullptr) return below->hasLine();
  return line_ != nullptr;
}

// ---- The real line ----

namespace {

// What the receive buffer may hold before the port stops reading (the
// kernel and flow control hold the rest): far beyond anything a caller
// types, small enough that a flood cannot eat the machine.
constexpr size_t kRxLimit = 8 * 1024 * 1024;
// A line that accepts nothing for this long counts as gone.
constexpr int64_t kStallMs = 300'000;
// close() puts out what it can in this time, no more.
constexpr int64_t kCloseStallMs = 2'000;
// For this long after the wait's poll found the line quiet, or a read
// drained it, the door's reads and carrier checks take that answer instead
// of asking the kernel again: a key then costs one poll, one read and one
// write. Whatever arrives meanwhile makes the next wait's poll return at once.
constexpr int64_t kKnownQuietMs = 20;
// A line that keeps taking output is still asked about a hang-up this often.
constexpr int64_t kCarrierRecheckMs = 100;

enum class Kind { Tty, Socket, Stream };

int64_t monoMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// A pseudo-terminal, master or slave (Linux device majors: 2 and 3 the old
// BSD pairs, 128-135 the Unix98 masters, 136-143 the slaves; 5:2 is ptmx).
bool isPty(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned maj = major(st.st_rdev);
  return maj == 2 || maj == 3 || (maj >= 128 && maj <= 143) || (maj == 5 && minor(st.st_rdev) == 2);
}

// A serial device with modem control: a tty, not a pty, whose modem lines answer.
bool hasModemLines(int fd) {
  int bits = 0;
  return !isPty(fd) && ::ioctl(fd, TIOCMGET, &bits) == 0;
}

Kind kindOf(int fd) {
  if (::isatty(fd)) return Kind::Tty;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return Kind::Socket;
  return Kind::Stream;
}

bool speedFor(int speed, speed_t& out) {
  static const std::pair<int, speed_t> table[] = {
      {300, B300},     {600, B600},       {1200, B1200},     {2400, B2400},
      {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
  };
  for (const auto& [n, b] : table)
    if (n == speed) {
      out = b;
      return true;
    }
  return false;
}

[[noreturn]] void unavailable(const std::string& setting, const std::string& why) {
  throw DosError(err::DeviceUnavailable, setting + ": " + why);
}

// The termios found at open, put back on every way out.
class TermiosGuard {
 public:
  TermiosGuard() = default;
  TermiosGuard(const TermiosGuard&) = delete;
  TermiosGuard& operator=(const TermiosGuard&) = delete;
  ~TermiosGuard() { restore(); }

  bool save(int fd, bool keepHupclOff) {
    if (::tcgetattr(fd, &found_) != 0) return false;
    fd_ = fd;
    keepHupclOff_ = keepHupclOff;
    return true;
  }
  const termios& found() const { return found_; }
  bool active() const { return fd_ >= 0; }
  // Never waits for output to drain, so it cannot hang. "" when the modes
  // are back, else why not.
  std::string restore() {
    if (fd_ < 0) return "";
    termios t = found_;
    // Closing a device with HUPCL would drop DTR and hang the caller up.
    if (keepHupclOff_) t.c_cflag &= ~HUPCL;
    const std::string why = putModesBack(fd_, t);
    fd_ = -1;
    return why;
  }

 private:
  int fd_ = -1;
  bool keepHupclOff_ = false;
  termios found_{};
};

// The input, output and local bits raw mode sets or clears; a line where
// any of them is not as asked would cook, echo or swallow the caller's bytes.
constexpr tcflag_t kRawIflag =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
constexpr tcflag_t kRawOflag = OPOST;
constexpr tcflag_t kRawLflag = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

// Puts the line in raw mode and reads the settings back: tcsetattr succeeds
// when any one change took, so only the read-back tells that all did.
void makeRaw(int fd, const termios& found, int speed, int handshake, bool modem,
             const std::string& setting) {
  termios t = found;
  t.c_iflag &= ~kRawIflag;
  t.c_oflag &= ~kRawOflag;
  t.c_lflag &= ~kRawLflag;
  speed_t sp{};
  if (speed != 0 && speedFor(speed, sp)) {
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8;
    ::cfsetispeed(&t, sp);
    ::cfsetospeed(&t, sp);
  }
  // Carrier matters (CLOCAL off); closing never hangs up (HUPCL off).
  t.c_cflag |= CREAD;
  t.c_cflag &= ~(CLOCAL | HUPCL | CRTSCTS);
  // Software flow control only where a modem line asks for it: on a
  // pseudo-terminal Ctrl-S would freeze the door's echo.
  if ((handshake & 1) && modem) t.c_iflag |= IXON | IXOFF;
  if (handshake & 2) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0)
    unavailable(setting, std::string("cannot be put in raw mode: ") + std::strerror(errno));
  termios got{};
  if (::tcgetattr(fd, &got) != 0)
    unavailable(setting, std::string("cannot read its settings back: ") + std::strerror(errno));
  std::string off;
  auto expect = [&](tcflag_t have, tcflag_t want, tcflag_t mask, const char* what) {
    if ((have & mask) != (want & mask)) off += std::string(off.empty() ? "" : ", ") + what;
  };
  expect(got.c_iflag, t.c_iflag, kRawIflag, "input translation or flow control");
  expect(got.c_oflag, t.c_oflag, kRawOflag, "output processing");
  expect(got.c_lflag, t.c_lflag, kRawLflag, "line editing, echo or signals");
  if (got.c_cc[VMIN] != t.c_cc[VMIN] || got.c_cc[VTIME] != t.c_cc[VTIME])
    off += std::string(off.empty() ? "" : ", ") + "read timing";
  if (!off.empty()) unavailable(setting, "stays in cooked mode (" + off + ")");
}

// What a door on a TCP line sets, and puts back as found when it lets the
// socket go (it belongs to the board):
// - TCP_NODELAY: the door writes a screen in slices and a key's echo alone;
//   with Nagle each slice's tail waited for the caller's delayed ACK, about
//   40 ms a slice.
// - keep-alive, first probe after a minute idle, gone after six unanswered
//   probes 10 s apart: a caller whose network vanished without a FIN is
//   noticed at the prompt, not only when the line stops taking output.
class TcpOptions {
 public:
  void apply(int fd) {
    int protocol = 0;
    socklen_t len = sizeof protocol;
    if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 || protocol != IPPROTO_TCP)
      return;
    fd_ = fd;
    for (Option& o : options_) {
      len = sizeof o.found;
      o.saved = ::getsockopt(fd, o.level, o.name, &o.found, &len) == 0;
      if (o.saved) ::setsockopt(fd, o.level, o.name, &o.want, sizeof o.want);
    }
  }
  void restore() {
    if (fd_ < 0) return;
    for (const Option& o : options_)
      if (o.saved) ::setsockopt(fd_, o.level, o.name, &o.found, sizeof o.found);
    fd_ = -1;
  }

 private:
  struct Option {
    int level, name, want;
    int found = 0;
    bool saved = false;
  };
  int fd_ = -1;
  Option options_[5] = {{IPPROTO_TCP, TCP_NODELAY, 1},
                        {SOL_SOCKET, SO_KEEPALIVE, 1},
                        {IPPROTO_TCP, TCP_KEEPIDLE, 60},
                        {IPPROTO_TCP, TCP_KEEPINTVL, 10},
                        {IPPROTO_TCP, TCP_KEEPCNT, 6}};
};

void modemBits(int fd, unsigned long request, int bits) {
  ::ioctl(fd, request, &bits);  // a pseudo-terminal has no modem lines: ENOTTY/EINVAL
}

class RealComPort : public ComPort {
 public:
  // in/out: the descriptors of the line (the same for a device or fd:N).
  // ownsFd: a device this port opened, closed by close().
  RealComPort(std::string setting, int in, int out, bool ownsFd, int speed, int handshake)
      : setting_(std::move(setting)), in_(in), out_(out), ownsFd_(ownsFd) {
    inKind_ = kindOf(in_);
    outKind_ = kindOf(out_);
    inFlags_ = setNonBlocking(in_);
    if (out_ != in_) outFlags_ = setNonBlocking(out_);
    // Save both before changing either: 0 and 1 are often the same terminal.
    const bool inTty = inKind_ == Kind::Tty && inTio_.save(in_, ownsFd_);
    const bool outTty = out_ != in_ && outKind_ == Kind::Tty && outTio_.save(out_, ownsFd_);
    modemLines_ = inKind_ == Kind::Tty && hasModemLines(in_);
    const bool outModem = out_ == in_ ? modemLines_ : outKind_ == Kind::Tty && hasModemLines(out_);
    lineKind_ = modemLines_ && outModem                               ? LineKind::Modem
                : inKind_ == Kind::Tty                                ? LineKind::Terminal
                : inKind_ == Kind::Socket && outKind_ == Kind::Socket ? LineKind::Socket
                                                                      : LineKind::Stream;
    try {
      if (inTty) makeRaw(in_, inTio_.found(), speed, handshake, modemLines_, setting_);
      if (outTty) makeRaw(out_, outTio_.found(), speed, handshake, outModem, setting_);
    } catch (...) {
      undoOpen();
      throw;
    }
    if (inKind_ == Kind::Tty) modemBits(in_, TIOCMBIS, TIOCM_DTR | TIOCM_RTS);
    if (inKind_ == Kind::Socket) inTcp_.apply(in_);
    if (out_ != in_ && outKind_ == Kind::Socket) outTcp_.apply(out_);
  }

  LineKind kind() const override { return lineKind_; }
  ~RealComPort() override { close(); }

  void send(std::string_view bytes) override {
    if (closed_) return;
    if (gone_) {
      lost_ = true;
      return;
    }
    // A screen's slice with nothing gathered before it goes to the line
    // from where it is, as far as the line takes it now; only the rest is
    // copied. Smaller sends (a menu's pieces, an echo) are gathered.
    if (tx_.empty() && bytes.size() >= kComDirectSendBytes) {
      bytes.remove_prefix(writeNow(bytes));
      if (gone_ || bytes.empty()) return;
    }
    // What does not fit the buffer goes out a buffer's worth at a time, so a
    // large send never gathers more than the limit.
    while (tx_.size() + bytes.size() > kComSendFlushBytes) {
      const size_t room = kComSendFlushBytes - std::min(tx_.size(), kComSendFlushBytes);
      tx_.append(bytes.substr(0, room));
      bytes.remove_prefix(room);
      flush();
      if (gone_ || closed_) return;
    }
    tx_.append(bytes);
  }

  void flush() override { flushFor(kStallMs); }

  int available() override {
    pump();
    return static_cast<int>(rx_.unread());
  }

  int read() override { return rx_.take(); }

  void discardInput() override {
    quietAt_ = -1;  // everything received, up to now
    pump();
    rx_.clear();
  }

  bool carrier() override {
    if (closed_ || gone_) return false;
    // A write the line just took all of says it is there as well as a poll
    // (on a socket whose caller only stopped sending, writes go on being
    // taken: the kernel is still asked every kCarrierRecheckMs).
    if (!modemLines_ && (knownQuiet() || knownTaking())) return true;
    if (modemLines_) {
      int bits = 0;
      if (::ioctl(in_, TIOCMGET, &bits) == 0) return (bits & TIOCM_CD) != 0;
    }
    checkedAt_ = monoMs();
    if (!hungUp()) return true;
    hangupFound_ = true;  // found once: from now on the kernel decides
    return false;
  }

  bool carrierLost() const override { return lost_; }
  void clearCarrierLost() override { lost_ = false; }

  void setDtr(bool on) override {
    if (closed_) return;
    if (!on) flushFor(kCloseStallMs);  // what was sent goes out before the hang-up
    quietAt_ = tookAt_ = -1;
    for (const auto& [fd, kind] : {std::pair{in_, inKind_}, std::pair{out_, outKind_}}) {
      if (kind == Kind::Tty) {
        modemBits(fd, on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR);
      } else if (kind == Kind::Socket && !on) {
        ::shutdown(fd, SHUT_RDWR);  // the nearest thing a socket has to a hang-up
      }
      if (out_ == in_) break;
    }
  }

  void close() override {
    if (closed_) return;
    flushFor(kCloseStallMs);
    undoOpen();
  }

  void woke() override {
    woken_ = true;
    pump();
    woken_ = false;
  }

  void polled(short revents) override {
    hangupSeen_ = (revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
    quietAt_ = revents == 0 ? monoMs() : -1;
  }

  int waitFd() const override {
    if (closed_ || gone_ || rx_.unread() >= kRxLimit) return -1;
    return in_;
  }

  void pump() override {
    if (closed_ || gone_) return;
    if (!woken_ && knownQuiet()) return;
    char buf[64 * 1024];
    while (rx_.unread() < kRxLimit) {
      const size_t room = std::min(sizeof buf, kRxLimit - rx_.unread());
      const ssize_t n = ::read(in_, buf, room);
      if (n > 0) {
        rx_.append(buf, static_cast<size_t>(n));
        // Less than asked for: nothing more is there now (unless the poll
        // also saw the line hang up, which only the next read tells).
        if (static_cast<size_t>(n) < room && !(woken_ && hangupSeen_)) {
          quietAt_ = monoMs();
          return;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The wait woke for this line yet there is nothing to read: poll may
        // be reporting a hang-up, and a gone line must not keep waking it.
        if (woken_ && hungUp()) {
          lineGone();
        } else {
          quietAt_ = monoMs();
        }
        return;
      }
      lineGone();  // EOF, EIO (pty master gone), ECONNRESET ...
      return;
    }
  }

 private:
  static int setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1) return -1;
    if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return flags;
  }

  // Puts the line back as found; the descriptors the door was given (stdio,
  // fd:N) stay open: they belong to the board, and a retrieval program
  // exec'd later takes the line over.
  void undoOpen() {
    outTcp_.restore();
    inTcp_.restore();
    std::string why = outTio_.restore();
    if (const std::string in = inTio_.restore(); why.empty()) why = in;
    // The board's line left raw: its next user gets a dead terminal. The
    // board's log hears of it (not for a line already hung up, whose modes
    // nobody gets); the close itself goes on.
    if (!why.empty() && !gone_ && !hangupFound_ && !hungUp())
      std::fprintf(stderr, "kvarn: %s: the line's modes could not be put back (%s)\n",
                   setting_.c_str(), why.c_str());
    if (outFlags_ != -1) ::fcntl(out_, F_SETFL, outFlags_);
    if (inFlags_ != -1) ::fcntl(in_, F_SETFL, inFlags_);
    if (ownsFd_) ::close(in_);
    closed_ = true;
  }

  bool knownQuiet() const { return quietAt_ >= 0 && monoMs() - quietAt_ < kKnownQuietMs; }
  bool knownTaking() const {
    const int64_t now = monoMs();
    return !hangupFound_ && tookAt_ >= 0 && now - tookAt_ < kKnownQuietMs &&
           now - checkedAt_ < kCarrierRecheckMs;
  }

  // As much of bytes as the line takes now, without waiting; a line found
  // gone on the way is let go (lineGone).
  size_t writeNow(std::string_view bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      const char* p = bytes.data() + off;
      const size_t len = bytes.size() - off;
      const ssize_t n =
          outKind_ == Kind::Socket ? ::send(out_, p, len, MSG_NOSIGNAL) : ::write(out_, p, len);
      if (n > 0) {
        off += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
      lineGone();  // EPIPE, ECONNRESET, EIO ...
      break;
    }
    if (off == bytes.size()) tookAt_ = monoMs();
    return off;
  }

  bool hungUp() const {
    pollfd p{in_, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
  }

  void lineGone() {
    gone_ = true;
    lost_ = true;
    tx_.clear();
  }

  void flushFor(int64_t stallMs) {
    if (closed_ || tx_.empty()) {
      tx_.clear();
      return;
    }
    if (gone_) {
      lineGone();
      return;
    }
    Signals* sig = Signals::installed();
    bool watchSignals = sig != nullptr && sig->waitFd() >= 0;
    size_t off = 0;
    int64_t progressAt = monoMs();
    while (off < tx_.size()) {
      const size_t n = writeNow(std::string_view(tx_).substr(off));
      if (gone_) return;  // EPIPE, ECONNRESET, EIO ...: writeNow let the line go
      if (n > 0) progressAt = monoMs();
      off += n;
      if (off == tx_.size()) break;
      // Full (or held by XOFF / CTS): wait until it takes more, the
      // caller is gone, or the door is told to end.
      const int64_t left = progressAt + stallMs - monoMs();
      if (left <= 0) break;
      pollfd fds[2] = {{out_, POLLOUT, 0}, {watchSignals ? sig->waitFd() : -1, POLLIN, 0}};
      const int r =
          ::poll(fds, watchSignals ? 2 : 1, static_cast<int>(std::min<int64_t>(left, 60'000)));
      if (r < 0 && errno != EINTR) break;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      if (watchSignals && (fds[1].revents & POLLIN)) {
        if (sig->hangupRequested()) break;  // ending anyway: do not sit on a stuck line
        watchSignals = false;               // a stale byte: stop looking at it
      }
    }
    if (off < tx_.size()) {
      lineGone();
      return;
    }
    tx_.clear();
  }

  std::string setting_;
  int in_, out_;
  Kind inKind_ = Kind::Stream, outKind_ = Kind::Stream;
  bool ownsFd_;
  int inFlags_ = -1, outFlags_ = -1;
  TermiosGuard inTio_, outTio_;
  TcpOptions inTcp_, outTcp_;
  bool modemLines_ = false;
  LineKind lineKind_ = LineKind::Stream;
  ReceiveBuffer rx_;
  std::string tx_;
  bool gone_ = false, lost_ = false, closed_ = false;
  bool woken_ = false;        // inside woke(): the wait found the descriptor ready
  bool hangupSeen_ = false;   // the last poll saw a hang-up or an error
  int64_t quietAt_ = -1;      // when the line was last known to hold nothing new
  int64_t tookAt_ = -1;       // when the line last took all that was written
  int64_t checkedAt_ = -1;    // when carrier() last asked the kernel
  bool hangupFound_ = false;  // carrier() found a hang-up: writes taken no longer say otherwise
};

bool parseFd(const std::string& digits, int& fd) {
  if (digits.empty() || digits.size() > 9) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  fd = std::stoi(digits);
  return true;
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

std::unique_ptr<ComPort> openComPort(int port, int speed, int handshake, const Settings& settings) {
  if (port < 1 || port > 4)
    throw DosError(err::DeviceUnavailable,
                   "COM" + std::to_string(port) + ": no such port (COM1 to COM4)");
  const std::string name = "KVARN_COM" + std::to_string(port);
  std::string value = settings.comValue(port);
  if (value.empty()) value = "/dev/ttyS" + std::to_string(port - 1);  // unset or empty: the default
  const std::string setting = name + "=" + value;
  const std::string forms = name + " takes a device path (default /dev/ttyS" +
                            std::to_string(port - 1) + "), stdio or fd:N";

  if (value == "stdio") {
    if (!isOpen(0) || !isOpen(1)) unavailable(setting, "descriptors 0 and 1 are not both open");
    return std::make_unique<RealComPort>(setting, 0, 1, false, speed, handshake);
  }
  if (value.rfind("fd:", 0) == 0) {
    int fd = -1;
    if (!parseFd(value.substr(3), fd)) unavailable(setting, "not a descriptor; " + forms);
    if (!isOpen(fd)) unavailable(setting, "descriptor " + std::to_string(fd) + " is not open");
    return std::make_unique<RealComPort>(setting, fd, fd, false, speed, handshake);
  }
  const int fd = ::open(value.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    // Neither a keyword nor a device that is there: say what would do.
    if (e == ENOENT || e == ENOTDIR) unavailable(setting, "no such device; " + forms);
    unavailable(setting, std::strerror(e));
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    ::close(fd);
    unavailable(setting, "not a device; " + forms);
  }
  return std::make_unique<RealComPort>(setting, fd, fd, true, speed, handshake);
}

}  // namespace pc
