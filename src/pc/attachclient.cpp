// The attaching client. Principles of operation: one poll on the terminal,
// the door's socket and a signal pipe. Bytes from the door go to the
// terminal as they come (this process may block on its own terminal; the
// door never waits for it). The original termios is kept and put back on
// every way out; when the door vanished without putting the terminal back
// itself, the terminal's own reset strings (terminfo) are sent too.
#include "pc/attachclient.h"

#include <curses.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pc/attach.h"
#include "pc/marker.h"
#include "pc/process.h"
#include "pc/ttymodes.h"
#include "pc/workfiles.h"

namespace pc {
namespace {

int g_sigPipe[2] = {-1, -1};

void onSignal(int sig) {
  const int saved = errno;
  const char b = static_cast<char>(sig);
  [[maybe_unused]] ssize_t n = ::write(g_sigPipe[1], &b, 1);
  errno = saved;
}

void say(const std::string& text) { std::fprintf(stderr, "kvarn --attach: %s\n", text.c_str()); }

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::pair<int, int> terminalSize() {
  winsize ws{};
  if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    return {ws.ws_row, ws.ws_col};
  return {25, 80};
}

// The door's socket, connected; -1 with `why` set when there is none. The
// sysop's own user attaches to its own doors. Root attaches to the door of
// the user whose visit holds the door directory's lock, and only when the
// socket's peer is that very process; with no visit running, to a door of
// the door directory's owner. Anyone can make a socket of the right name
// in a directory of their own: root never looks in one.
int connectToDoor(const std::string& doorDir, std::string& why) {
  const std::optional<std::string> name = attach::socketName(doorDir);
  if (!name) {
    why = doorDir + ": not a directory that can be looked at";
    return -1;
  }
  uid_t owner = ::geteuid();
  std::optional<pid_t> peerPid;
  std::string whose = "this user's";
  if (::geteuid() == 0) {
    struct stat dir {};
    ::stat(doorDir.c_str(), &dir);
    owner = dir.st_uid;
    whose = "the door directory owner's (uid " + std::to_string(owner) + ")";
    if (auto holder = visitHolder(doorDir + "/" + workfiles::kLock)) {
      owner = holder->uid;
      peerPid = holder->pid;
      whose = "the visit's (pid " + std::to_string(holder->pid) + ", uid " +
              std::to_string(holder->uid) + ")";
    }
  }
  std::vector<std::string> looked;
  bool stale = false, wrongPeer = false;
  for (const std::string& dir : attach::socketDirs(owner, &looked)) {
    const std::string path = dir + "/" + *name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) continue;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (errno == ECONNREFUSED) stale = true;
      ::close(fd);
      continue;
    }
    // The other end must be that user's door (that very process for root).
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != owner ||
        (peerPid && cred.pid != *peerPid)) {
      wrongPeer = true;
      ::close(fd);
      continue;
    }
    return fd;
  }
  std::string where;
  for (const std::string& l : looked) where += (where.empty() ? "" : ", ") + l;
  why = "no door is running in " + doorDir + " (looked for " + whose + " socket " + *name + " in " +
        where + ")";
  if (stale) why += "; the socket of a door that ended without removing it is there";
  if (wrongPeer) why += "; a socket there is not the door's";
  if (::geteuid() != 0) why += "; a door run by another user can be attached by that user or root";
  return -1;
}

// The sysop's terminal: raw while attached, put back on every way out.
class RawTerminal {
 public:
  RawTerminal() {
    ok_ = ::tcgetattr(0, &saved_) == 0;
    raw_ = saved_;
    ::cfmakeraw(&raw_);
  }
  ~RawTerminal() { cooked(); }
  bool ok() const { return ok_; }
  void raw() {
    if (ok_) ::tcsetattr(0, TCSANOW, &raw_);
  }
  // Back as found; when that fails the sysop is told how to repair it.
  void cooked() {
    if (!ok_) return;
    if (const std::string why = putModesBack(0, saved_); !why.empty())
      std::fprintf(stderr,
                   "kvarn: the terminal could not be put back (%s); 'stty sane' repairs it\r\n",
                   why.c_str());
  }

 private:
  termios saved_{}, raw_{};
  bool ok_ = false;
};

// The terminal's own strings for leaving a full-screen program, for a door
// that vanished before it could send them.
void resetTerminal(const char* term) {
  int err = 0;
  if (setupterm(const_cast<char*>(term), 1, &err) != OK) return;
  std::string out;
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    const char* s = tigetstr(const_cast<char*>(cap));
    if (s && s != reinterpret_cast<char*>(-1)) out += s;
  }
  out += "\r\n";
  writeAll(1, out);
  del_curterm(cur_term);
}

// The sysop's own shell on this terminal while the door waits: the client's
// own KVARN_SHELL, else SHELL, else /bin/sh, each taken only as a full path.
int runShell(RawTerminal& tty, const Settings& settings) {
  tty.cooked();
  writeAll(1, "\r\nThe caller waits while you are in the shell; type exit to go back.\r\n");
  const std::string& shell = !settings.shell.program.empty()        ? settings.shell.program
                             : !settings.loginShell.program.empty() ? settings.loginShell.program
                                                                    : "/bin/sh";
  const int r = runAndWait(shell);
  tty.raw();
  return r >= 0 ? r : 127;
}

}  // namespace

int runAttachClient(const std::vector<std::string>& args, const Settings& settings) {
  if (args.size() > 1) {
    say("usage: kvarn --attach [DOORDIR]");
    return 2;
  }
  const std::string doorDir = args.empty() ? "." : args[0];
  if (!::isatty(0) || !::isatty(1)) {
    say("needs a terminal on its standard input and output");
    return 2;
  }
  const std::string& term = settings.term;
  if (term.empty()) {
    say("TERM is not set: the door needs to know the terminal's type");
    return 2;
  }
  std::string why;
  const int sock = connectToDoor(doorDir, why);
  if (sock < 0) {
    say(why);
    return 1;
  }

  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(g_sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    say(std::string("pipe: ") + std::strerror(errno));
    ::close(sock);
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGWINCH, SIGHUP, SIGTERM, SIGINT, SIGQUIT}) ::sigaction(s, &sa, nullptr);

  const auto [rows, cols] = terminalSize();
  std::fprintf(stderr, "Attaching to the door in %s; Ctrl-] detaches.\r\n", doorDir.c_str());
  if (!sendAll(sock, attach::message(attach::Hello, attach::helloPayload({rows, cols, term})))) {
    // Refused at once: the door's word may still wait on the socket.
    attach::Reader early;
    pollfd p{sock, POLLIN, 0};
    char buf[4096];
    ssize_t n = 0;
    if (::poll(&p, 1, 1000) > 0 && (n = ::recv(sock, buf, sizeof buf, 0)) > 0)
      early.add(std::string_view(buf, static_cast<size_t>(n)));
    ::close(sock);
    std::optional<attach::Message> m = early.next();
    if (m && m->type == attach::Notice)
      std::fprintf(stderr, "%s\n", m->payload.c_str());
    else
      say("the door closed the connection");
    return 1;
  }

  RawTerminal tty;
  tty.raw();
  attach::Reader reader;
  attach::OutputFilter filter;        // only what the console draws reaches this terminal
  std::optional<std::string> notice;  // the door's last word: it put the terminal back
  bool gotOutput = false, detaching = false, doorGone = false;
  int64_t detachDeadline = 0;
  auto nowMs = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1'000'000;
  };
  auto detach = [&] {
    if (detaching) return;
    detaching = true;
    detachDeadline = nowMs() + 2000;
    if (!sendAll(sock, attach::message(attach::Detach, ""))) doorGone = true;
  };

  while (!notice && !doorGone) {
    pollfd fds[3] = {{detaching ? -1 : 0, POLLIN, 0}, {sock, POLLIN, 0}, {g_sigPipe[0], POLLIN, 0}};
    int timeout = -1;
    if (detaching) {
      // A door that does not answer (busy in a local shell) is left as it is.
      timeout = static_cast<int>(std::max<int64_t>(0, detachDeadline - nowMs()));
      if (timeout == 0) break;
    }
    const int r = ::poll(fds, 3, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    if (fds[2].revents) {
      char sigs[16];
      const ssize_t n = ::read(g_sigPipe[0], sigs, sizeof sigs);
      for (ssize_t i = 0; i < n; ++i) {
        if (sigs[i] == SIGWINCH) {
          const auto [rr, cc] = terminalSize();
          sendAll(sock, attach::message(attach::Size, attach::sizePayload(rr, cc)));
        } else {
          detach();
        }
      }
    }
    if (fds[0].revents) {
      char buf[4096];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n <= 0) {
        detach();  // the sysop's terminal went away
      } else {
        std::string_view keys(buf, static_cast<size_t>(n));
        const size_t stop = keys.find(kDetachKey);
        std::string_view before = keys.substr(0, stop);
        if (!before.empty() && !sendAll(sock, attach::message(attach::Keys, before)))
          doorGone = true;
        if (stop != std::string_view::npos) detach();
      }
    }
    if (fds[1].revents) {
      char buf[65536];
      const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n <= 0) {
        doorGone = true;
      } else {
        reader.add(std::string_view(buf, static_cast<size_t>(n)));
        while (std::optional<attach::Message> m = reader.next()) {
          if (m->type == attach::Output) {
            gotOutput = true;
            writeAll(1, filter.pass(m->payload));
          } else if (m->type == attach::Notice) {
            notice = m->payload;
            break;
          } else if (m->type == attach::Shell) {
            const int status = runShell(tty, settings);
            if (!sendAll(sock, attach::message(attach::ShellDone,
                                               std::string(1, static_cast<char>(status)))))
              doorGone = true;
          }
        }
        if (reader.bad()) doorGone = true;
      }
    }
  }
  ::close(sock);
  if (gotOutput && !notice) resetTerminal(term.c_str());
  tty.cooked();
  if (notice && !notice->empty()) {
    std::fprintf(stderr, "%s\n", notice->c_str());
    // A refusal before anything was shown is a failure to attach.
    return gotOutput ? 0 : 1;
  }
  if (detaching)
    std::fprintf(stderr, "Detached from the door in %s.\n", doorDir.c_str());
  else
    std::fprintf(stderr, "The door in %s is gone.\n", doorDir.c_str());
  return 0;
}

}  // namespace pc
