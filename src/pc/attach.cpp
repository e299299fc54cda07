#include "pc/attach.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "pc/error.h"
#include "pc/process.h"

namespace pc {

// ---- messages -------------------------------------------------------------

namespace attach {

namespace {
constexpr std::string_view kMagic = "KVARN1";
void put16(std::string& s, int v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}
int get16(std::string_view s, size_t at) {
  return (static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]);
}
bool sizeOk(int rows, int cols) { return rows >= 1 && cols >= 1; }
// A size the door draws for: at most MaxRows x MaxCols.
std::pair<int, int> capped(int rows, int cols) {
  return {std::min(rows, MaxRows), std::min(cols, MaxCols)};
}
}  // namespace

std::string message(char type, std::string_view payload) {
  std::string m;
  m.reserve(payload.size() + 3);
  m += type;
  put16(m, static_cast<int>(payload.size()));
  m.append(payload);
  return m;
}

std::optional<Message> Reader::next() {
  if (bad_ || buf_.size() < 3) return std::nullopt;
  const size_t len = static_cast<size_t>(get16(buf_, 1));
  if (len > limit_) {
    bad_ = true;
    return std::nullopt;
  }
  if (buf_.size() < 3 + len) return std::nullopt;
  Message m{buf_[0], buf_.substr(3, len)};
  buf_.erase(0, 3 + len);
  return m;
}

std::string helloPayload(const HelloData& h) {
  std::string p(kMagic);
  put16(p, h.rows);
  put16(p, h.cols);
  p += h.term;
  return p;
}

std::string sizePayload(int rows, int cols) {
  std::string p;
  put16(p, rows);
  put16(p, cols);
  return p;
}

std::optional<HelloData> parseHello(std::string_view p) {
  if (p.size() < kMagic.size() + 5 || p.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  HelloData h{get16(p, 6), get16(p, 8), std::string(p.substr(10))};
  if (!sizeOk(h.rows, h.cols) || h.term.size() > 64) return std::nullopt;
  std::tie(h.rows, h.cols) = capped(h.rows, h.cols);
  // A terminfo name, never a path.
  for (char c : h.term)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' ||
          c == '+'))
      return std::nullopt;
  return h;
}

std::optional<std::pair<int, int>> parseSize(std::string_view p) {
  if (p.size() != 4) return std::nullopt;
  const int rows = get16(p, 0), cols = get16(p, 2);
  if (!sizeOk(rows, cols)) return std::nullopt;
  return capped(rows, cols);
}

std::string socketDir(uid_t uid) { return "/tmp/kvarn-" + std::to_string(uid); }

std::string runtimeDir(uid_t uid) { return "/run/user/" + std::to_string(uid); }

namespace {
// "" when `dir` is a directory of `uid` with no group or other bits, else
// what it is instead.
std::string notPrivate(const std::string& dir, uid_t uid) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  if (st.st_uid != uid) return "belongs to uid " + std::to_string(st.st_uid);
  if ((st.st_mode & 077) != 0) return "open to others";
  return "";
}
}  // namespace

std::vector<std::string> socketDirs(uid_t uid, std::vector<std::string>* looked) {
  std::vector<std::string> candidates{runtimeDir(uid), socketDir(uid)};
  std::vector<std::string> made;
  const std::string prefix = "kvarn-" + std::to_string(uid) + ".";
  if (DIR* d = ::opendir("/tmp")) {
    while (dirent* e = ::readdir(d))
      if (std::string_view(e->d_name).substr(0, prefix.size()) == prefix)
        made.push_back(std::string("/tmp/") + e->d_name);
    ::closedir(d);
  }
  std::sort(made.begin(), made.end());
  candidates.insert(candidates.end(), made.begin(), made.end());
  std::vector<std::string> ok;
  for (const std::string& dir : candidates) {
    const std::string why = notPrivate(dir, uid);
    if (why.empty()) ok.push_back(dir);
    if (looked) looked->push_back(dir + (why.empty() ? "" : " (" + why + ")"));
  }
  return ok;
}

std::optional<std::string> socketName(const std::string& doorDir) {
  struct stat st {};
  if (::stat(doorDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  char name[64];
  std::snprintf(name, sizeof name, "door-%llx-%llx.sock",
                static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return std::string(name);
}

// ---- what the sysop's terminal is given ---------------------------------

namespace {

// CSI finals the console's drawing uses, with plain numeric parameters:
// cursor moves, erasing, inserting and deleting, scrolling, the scroll
// region, colours and attributes, saving the cursor, repeating a character.
bool plainFinal(char f) {
  return std::string_view("ABCDEFGHIJKLMPSTXZ@abdfghmrsu`").find(f) != std::string_view::npos;
}

// Modes set and reset with CSI ? n h / l: cursor keys, wrapping, the
// cursor's blink and visibility, the alternate screen; CSI 4 h/l: insert.
bool modeAllowed(std::string_view params, bool priv) {
  if (!priv) return params == "4";
  size_t at = 0;
  while (at <= params.size()) {
    size_t end = params.find(';', at);
    if (end == std::string_view::npos) end = params.size();
    const std::string_view n = params.substr(at, end - at);
    if (n != "1" && n != "7" && n != "12" && n != "25" && n != "47" && n != "1047" && n != "1048" &&
        n != "1049")
      return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

void OutputFilter::sequenceEnds(char final, std::string& out) {
  // seq_ is ESC [ then the parameter and intermediate bytes.
  std::string_view body = std::string_view(seq_).substr(2);
  const bool priv = !body.empty() && body[0] == '?';
  if (priv) body.remove_prefix(1);
  const bool numeric = body.find_first_not_of("0123456789;") == std::string_view::npos;
  bool ok = false;
  if (numeric && (final == 'h' || final == 'l')) {
    ok = modeAllowed(body, priv);
  } else if (numeric && !priv && plainFinal(final)) {
    // SGR may carry colons (38:5:n) in some terminfo entries.
    ok = true;
  } else if (!priv && final == 'm' && body.find_first_not_of("0123456789;:") == std::string::npos) {
    ok = true;
  }
  if (ok) {
    out += seq_;
    out += final;
  }
  seq_.clear();
  st_ = St::Text;
}

std::string OutputFilter::pass(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (st_) {
      case St::Utf8:
        if ((c & 0xC0) == 0x80) {
          utf8_ += ch;
          if (--utf8Left_ == 0) {
            // U+0080 to U+009F are the C1 controls (CSI among them), which
            // some terminals take as such in UTF-8 too.
            const bool c1 = static_cast<unsigned char>(utf8_[0]) == 0xC2 &&
                            static_cast<unsigned char>(utf8_[1]) < 0xA0;
            if (!c1) out += utf8_;
            st_ = St::Text;
          }
          break;
        }
        st_ = St::Text;  // malformed: what was gathered goes
        [[fallthrough]];
      case St::Text:
        if (c == 0x1B) {
          seq_.assign(1, ch);
          st_ = St::Esc;
        } else if (c >= 0x20 && c < 0x7F) {
          out += ch;
        } else if (c == 7 || c == 8 || c == 9 || c == 10 || c == 13 || c == 14 || c == 15) {
          out += ch;
        } else if (c >= 0xC2 && c <= 0xF4) {
          utf8_.assign(1, ch);
          utf8Left_ = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
          st_ = St::Utf8;
        }  // other controls, DEL, C1 bytes and stray continuation bytes go
        break;
      case St::Esc:
        if (c == '[') {
          seq_ += ch;
          st_ = St::Csi;
        } else if (c == '(' || c == ')') {
          seq_ += ch;
          st_ = St::EscCharset;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
          st_ = St::String;  // a title, a device string: dropped to its end
        } else {
          // Save and restore the cursor, the keypad's modes, index, reverse
          // index, next line, set a tab stop; anything else goes.
          if (std::string_view("78=>DEMH").find(ch) != std::string_view::npos) {
            out += seq_;
            out += ch;
          }
          seq_.clear();
          st_ = St::Text;
        }
        break;
      case St::EscCharset:
        if (std::string_view("0AB").find(ch) != std::string_view::npos) {
          out += seq_;
          out += ch;
        }
        seq_.clear();
        st_ = St::Text;
        break;
      case St::Csi:
        if (c >= 0x40 && c <= 0x7E) {
          sequenceEnds(ch, out);
        } else if (c >= 0x20 && c <= 0x3F && seq_.size() < 40) {
          seq_ += ch;
        } else {
          // A control inside one, or one too long: the sequence goes.
          seq_.clear();
          st_ = St::Text;
        }
        break;
      case St::String:
        if (c == 7) {
          st_ = St::Text;
        } else if (c == 0x1B) {
          st_ = St::StringEsc;
        }
        break;
      case St::StringEsc:
        st_ = c == '\\' ? St::Text : c == 0x1B ? St::StringEsc : St::String;
        break;
    }
  }
  return out;
}

}  // namespace attach

namespace {

constexpr const char* kOnlyOwner = "Only the door's own user and root may attach to its console.";
constexpr const char* kBusy = "Another sysop is already attached to this door.";
constexpr const char* kEnded = "The door has ended.";
// Output the door keeps for a sysop's side that does not read: beyond it,
// frames are dropped and the screen is drawn whole once the side catches up.
constexpr size_t kMaxQueued = 256 * 1024;

bool peerAllowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

// A short message on a socket just accepted: it always fits.
void tellAndClose(int fd, const char* why) {
  const std::string m = attach::message(attach::Notice, why);
  [[maybe_unused]] ssize_t n = ::send(fd, m.data(), m.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

}  // namespace

// ---- one attached sysop ---------------------------------------------------

class AttachConsole::Session : public Waitable {
 public:
  explicit Session(const Screen* const& lastScreen) : lastScreen_(lastScreen) {}
  ~Session() override { end(); }

  bool active() const { return fd_ >= 0; }
  bool drawing() const { return term_ != nullptr; }
  bool inShell() const { return inShell_; }
  int fd() const { return fd_; }
  int shellStatus() const { return shellStatus_; }
  Terminal* term() { return term_.get(); }

  void start(int fd) {
    end();
    fd_ = fd;
  }

  int waitFd() const override { return fd_; }
  bool waitWritable() const override { return fd_ >= 0 && sent_ < out_.size(); }
  void pump() override {}
  void woke() override {
    if (fd_ < 0) return;
    flush();
    if (fd_ < 0) return;
    // A bounded bite per wake: a flood from the sysop's side leaves the
    // door's other work its turn.
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      end();
      return;
    }
    if (n > 0) {
      in_.add(std::string_view(buf, static_cast<size_t>(n)));
      while (fd_ >= 0) {
        std::optional<attach::Message> m = in_.next();
        if (!m) break;
        handle(*m);
      }
      if (in_.bad()) end();
      if (pendingSize_ && term_) {
        term_->resize(pendingSize_->first, pendingSize_->second);
        if (lastScreen_ && !inShell_) show(*lastScreen_);
      }
      pendingSize_.reset();
    }
    flush();
  }

  // Draws the screen on the sysop's side (nothing while a repaint is owed:
  // the repaint draws it whole).
  void show(const Screen& screen) {
    if (!term_ || inShell_ || repaintOwed_ || closing_) return;
    term_->show(screen);
    collect();
  }

  std::string readKey() {
    if (!term_ || inShell_ || closing_) return "";
    return term_->readKey();
  }

  // The shell's turn: the sysop's terminal is handed back, then the side
  // is told to run the shell.
  void beginShell() {
    term_->suspend();
    collect();
    queue(attach::message(attach::Shell, ""));
    inShell_ = true;
    shellStatus_ = -1;
  }
  void endShell() {
    inShell_ = false;
    if (!term_) return;
    term_->resume();
    if (lastScreen_) term_->show(*lastScreen_);
    collect();
    flush();
  }

  // Ends the view with the terminal put back and a last word, then closes.
  void finish(const std::string& why) {
    if (fd_ < 0) return;
    // The way back for the sysop's terminal goes out whatever was dropped.
    repaintOwed_ = false;
    if (term_) {
      term_->restore();
      collect(true);
    }
    closing_ = true;
    queue(attach::message(attach::Notice, why));
    flush();
  }

  // Closes at once.
  void end() {
    term_.reset();  // before the files it draws into
    if (drawFile_) std::fclose(drawFile_);
    if (keyFile_) std::fclose(keyFile_);
    if (keyWrite_ >= 0) ::close(keyWrite_);
    if (fd_ >= 0) ::close(fd_);
    drawFile_ = keyFile_ = nullptr;
    keyWrite_ = fd_ = drawFd_ = -1;
    in_ = attach::Reader(attach::MaxInbound);
    out_.clear();
    sent_ = 0;
    repaintOwed_ = closing_ = inShell_ = false;
  }

  // Sends what the socket takes now.
  void flush() {
    while (fd_ >= 0 && sent_ < out_.size()) {
      const ssize_t n =
          ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      end();  // the side is gone
      return;
    }
    if (fd_ < 0) return;
    out_.clear();
    sent_ = 0;
    if (closing_) {
      end();
      return;
    }
    if (repaintOwed_ && term_ && !inShell_) {
      repaintOwed_ = false;
      // endwin and back: ncurses forgets what it thought the terminal shows
      // (cells, colour, cursor) and draws the screen whole.
      term_->suspend();
      term_->resume();
      if (lastScreen_) term_->show(*lastScreen_);
      collect();
      if (sent_ < out_.size()) flush();
    }
  }

 private:
  void handle(const attach::Message& m) {
    switch (m.type) {
      case attach::Hello: return hello(m.payload);
      case attach::Keys:
        if (!term_) return end();
        if (inShell_ || closing_) return;
        // Bytes the pipe cannot take now are dropped, as a full keyboard
        // buffer drops keys; the terminal takes them in at once.
        if (!m.payload.empty()) {
          [[maybe_unused]] ssize_t n = ::write(keyWrite_, m.payload.data(), m.payload.size());
        }
        term_->pump();
        return;
      case attach::Size: {
        const auto size = attach::parseSize(m.payload);
        if (!term_ || !size) return end();
        // Applied once the bite is taken in: a burst of sizes costs one.
        pendingSize_ = size;
        return;
      }
      case attach::ShellDone:
        if (!m.payload.empty()) shellStatus_ = static_cast<uint8_t>(m.payload[0]);
        inShell_ = false;
        return;
      case attach::Detach:
        // Back to the sysop's own screen as it was: the door's last frame is
        // for a door that ends, not for a sysop who leaves it running.
        if (term_ && !inShell_) term_->suspend();
        return finish("");
      default: return end();  // not a sysop's client
    }
  }

  void hello(const std::string& payload) {
    const std::optional<attach::HelloData> h = attach::parseHello(payload);
    if (term_ || !h) return end();
    int pipeFds[2];
    const int draw = ::memfd_create("kvarn-attach", MFD_CLOEXEC);
    if (draw < 0) return end();
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
      ::close(draw);
      return end();
    }
    drawFd_ = draw;
    drawFile_ = ::fdopen(draw, "w");
    keyFile_ = ::fdopen(pipeFds[0], "r");
    keyWrite_ = pipeFds[1];
    if (!drawFile_ || !keyFile_) {
      if (!drawFile_) ::close(draw);
      if (!keyFile_) ::close(pipeFds[0]);
      return end();
    }
    try {
      term_ = openNcursesTerminalOn(keyFile_, drawFile_, h->term, h->rows, h->cols);
    } catch (const DosError&) {
      closing_ = true;
      queue(attach::message(attach::Notice,
                            "The door cannot draw on a terminal of type " + h->term + "."));
      flush();
      return;
    }
    // The current screen at once.
    if (lastScreen_) show(*lastScreen_);
  }

  // Takes what ncurses wrote into the memory file and queues it (`always`:
  // even beyond the bound).
  void collect(bool always = false) {
    if (!drawFile_) return;
    std::fflush(drawFile_);
    struct stat st {};
    if (::fstat(drawFd_, &st) != 0 || st.st_size <= 0) return;
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    const ssize_t n = ::pread(drawFd_, bytes.data(), bytes.size(), 0);
    [[maybe_unused]] int r = ::ftruncate(drawFd_, 0);
    ::lseek(drawFd_, 0, SEEK_SET);
    if (n <= 0) return;
    bytes.resize(static_cast<size_t>(n));
    if (!always && sent_ < out_.size() && out_.size() - sent_ > kMaxQueued) {
      repaintOwed_ = true;
      return;
    }
    if (repaintOwed_) return;
    for (size_t at = 0; at < bytes.size(); at += attach::MaxPayload)
      queue(
          attach::message(attach::Output, std::string_view(bytes).substr(at, attach::MaxPayload)));
  }

  void queue(const std::string& m) {
    if (sent_ > 0 && sent_ == out_.size()) {
      out_.clear();
      sent_ = 0;
    }
    out_ += m;
  }

  const Screen* const& lastScreen_;
  int fd_ = -1;
  attach::Reader in_{attach::MaxInbound};
  std::string out_;
  size_t sent_ = 0;
  bool repaintOwed_ = false;
  bool closing_ = false;
  bool inShell_ = false;
  int shellStatus_ = -1;
  std::optional<std::pair<int, int>> pendingSize_;
  std::unique_ptr<Terminal> term_;
  FILE* drawFile_ = nullptr;
  int drawFd_ = -1;
  FILE* keyFile_ = nullptr;
  int keyWrite_ = -1;
};

// ---- the listening socket -------------------------------------------------

class AttachConsole::Listener : public Waitable {
 public:
  explicit Listener(Session& session) : session_(session) {}
  ~Listener() override { close(); }
  void adopt(int fd) { fd_ = fd; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool isOpen() const { return fd_ >= 0; }
  int waitFd() const override { return fd_; }
  void pump() override {}
  void woke() override {
    for (int i = 0; i < 8 && fd_ >= 0; ++i) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (c < 0) return;  // EAGAIN: nobody else waits
      if (!peerAllowed(c)) {
        tellAndClose(c, kOnlyOwner);
      } else if (session_.active()) {
        tellAndClose(c, kBusy);
      } else {
        session_.start(c);
      }
    }
  }

 private:
  Session& session_;
  int fd_ = -1;
};

// ---- the console ----------------------------------------------------------

AttachConsole::AttachConsole(Terminal& local, Wait& wait, Waitable* interrupt)
    : local_(local), wait_(wait), interrupt_(interrupt) {
  session_ = std::make_unique<Session>(lastScreen_);
  listener_ = std::make_unique<Listener>(*session_);
  wait_.add(listener_.get());
  wait_.add(session_.get());
}

AttachConsole::~AttachConsole() {
  stop(kEnded);
  wait_.remove(listener_.get());
  wait_.remove(session_.get());
}

std::string AttachConsole::serve(const std::string& doorDir) {
  placeNote_.clear();
  const std::optional<std::string> name = attach::socketName(doorDir);
  if (!name) return "the door directory cannot be looked at";
  const uid_t uid = ::geteuid();
  // /tmp/kvarn-<uid> is made when nobody has; someone else's directory, or
  // one others may write in, is never used.
  const std::string usual = attach::socketDir(uid);
  ::mkdir(usual.c_str(), 0700);
  std::vector<std::string> looked;
  std::vector<std::string> dirs = attach::socketDirs(uid, &looked);
  if (dirs.empty()) {
    // Every place is taken: one with a name no one can take before us.
    std::string made = usual + ".XXXXXX";
    if (::mkdtemp(made.data())) {
      dirs.push_back(made);
    } else {
      looked.push_back(made + " (" + std::strerror(errno) + ")");
    }
  }
  if (!dirs.empty() && dirs.front() != attach::runtimeDir(uid) && dirs.front() != usual)
    placeNote_ = "sysop console for kvarn --attach served in " + dirs.front() + ": " + looked[1];
  if (dirs.empty()) {
    std::string where;
    for (const std::string& l : looked) where += (where.empty() ? "" : ", ") + l;
    return "no place of this user's only to serve it from (looked at " + where + ")";
  }
  return serveAt(dirs.front() + "/" + *name);
}

std::string AttachConsole::serveAt(const std::string& path) {
  stop(kEnded);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return path + ": name too long for a socket";
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  auto bindIt = [&] {
    const mode_t old = ::umask(077);  // owner-only from the start
    const int r = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int e = errno;
    ::umask(old);
    errno = e;
    return r;
  };
  const int bound = bindIt();
  if (bound != 0 && errno == EADDRINUSE) {
    // Left by a door that was killed, or served by a live one.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live =
        probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const int e = errno;
    if (probe >= 0) ::close(probe);
    if (live || (e != ECONNREFUSED && e != ENOENT)) {
      ::close(fd);
      return "";  // the directory's visit is that door's; this one is turned away
    }
    ::unlink(path.c_str());
    if (bindIt() != 0) {
      const int e2 = errno;
      ::close(fd);
      return path + ": " + std::strerror(e2);
    }
  } else if (bound != 0) {
    const int e = errno;
    ::close(fd);
    return path + ": " + std::strerror(e);
  }
  struct stat st {};
  if (::chmod(path.c_str(), 0600) != 0 || ::stat(path.c_str(), &st) != 0 || ::listen(fd, 4) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return path + ": " + std::strerror(e);
  }
  listener_->adopt(fd);
  path_ = path;
  sockDev_ = st.st_dev;
  sockIno_ = st.st_ino;
  restored_ = false;
  return "";
}

void AttachConsole::stop(const std::string& why) {
  session_->finish(why);
  session_->end();
  if (!listener_->isOpen()) return;
  listener_->close();
  // Only the socket this door made: a later door may have taken the name.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == sockDev_ && st.st_ino == sockIno_)
    ::unlink(path_.c_str());
}

bool AttachConsole::serving() const { return listener_->isOpen(); }
bool AttachConsole::attached() const { return session_->active(); }
bool AttachConsole::drawing() const { return session_->drawing(); }

void AttachConsole::show(const Screen& screen) {
  lastScreen_ = &screen;
  local_.show(screen);
  session_->show(screen);
}

std::string AttachConsole::takeSizeNote() {
  std::string note = local_.takeSizeNote();
  if (note.empty() && session_->term()) note = session_->term()->takeSizeNote();
  return note;
}

std::string AttachConsole::readKey() {
  std::string k = local_.readKey();
  if (!k.empty()) {
    from_ = From::Local;
    return k;
  }
  k = session_->readKey();
  if (!k.empty()) from_ = From::Attached;
  return k;
}

void AttachConsole::restore() {
  if (restored_) return;
  restored_ = true;
  local_.restore();
  stop(kEnded);
}

bool AttachConsole::headless() const { return local_.headless() && !session_->drawing(); }

std::optional<int> AttachConsole::runShellElsewhere(int lineFd) {
  if (from_ != From::Attached || !session_->drawing()) return std::nullopt;
  session_->beginShell();
  // The door waits for the sysop as it does for a local shell; the sysop's
  // side going away, SIGHUP/SIGTERM, or the caller's line dropping ends the
  // wait (the sysop's shell goes on on that side; the visit ends here).
  bool gone = false;
  while (session_->active() && session_->inShell()) {
    pollfd fds[3] = {
        {session_->fd(), static_cast<short>(POLLIN | (session_->waitWritable() ? POLLOUT : 0)), 0},
        {interrupt_ ? interrupt_->waitFd() : -1, POLLIN, 0},
        {lineFd, POLLRDHUP, 0}};
    const int r = ::poll(fds, 3, -1);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (fds[1].revents != 0) {  // left unread: the door's own wait sees it
      gone = true;
      break;
    }
    if (fds[2].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) {
      gone = true;
      break;
    }
    session_->woke();
  }
  const int status = gone ? kShellCallerGone : session_->shellStatus();
  if (session_->active() && !gone) session_->endShell();
  return status;
}

}  // namespace pc
