/*
 * Starts a program as a child process and moves bytes between it and the door through two queues.
 * start() returns an object only after exec has succeeded, which it learns over a close-on-exec
 * pipe. From then on the caller repeats pump() and take(), because finished() answers only when
 * the end of output was seen and nothing is left untaken. The exit status is collected by reap()
 * and kept, so finished(), stop() and the destructor can rely on it.
 */
#include "pc/childline.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "pc/error.h"

namespace pc {
namespace {

constexpr int kGraceMs = 2000;  // after SIGTERM, before SIGKILL

int statusOf(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

// In the child, after fork: only async-signal-safe calls.
[[noreturn]] void runChild(int sock, int report, const char* program, char* const* argv,
                           const char* errPath) {
  // Exec resets caught signals but leaves ignored ones ignored, and the signal mask is inherited
  // too, so both are put back here.
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();
  int err = ::open(errPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (err < 0) err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (::dup2(sock, 0) < 0 || ::dup2(sock, 1) < 0 || (err >= 0 && ::dup2(err, 2) < 0)) {
    const int e = errno;
    [[maybe_unused]] ssize_t n = ::write(report, &e, sizeof e);
    ::_exit(127);
  }
  // Nothing else of the door's: the report pipe closes itself on exec.
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != report) ::close(fd);
  ::close_range(1024, ~0U, 0);
  if (std::string_view(program).find('/') == std::string_view::npos) {
    ::execvp(program, argv);
  } else {
    ::execv(program, argv);
  }
  const int e = errno;
  [[maybe_unused]] ssize_t n = ::write(report, &e, sizeof e);
  ::_exit(127);
}

}  // namespace

std::unique_ptr<ChildLine> ChildLine::start(const std::string& program,
                                            const std::vector<std::string>& argv,
                                            const std::string& stderrPath) {
  // Built before the fork, since allocating in the child would not be async-signal-safe; the
  // pointers borrow from argv and program.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(program.c_str()));
  args.push_back(nullptr);

  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    throw DosError(errnoToDosError(errno), program + ": no socket pair for it");
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(sv[0]);
    ::close(sv[1]);
    throw DosError(errnoToDosError(e), program + ": no pipe for it");
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    for (int fd : {sv[0], sv[1], report[0], report[1]}) ::close(fd);
    throw DosError(errnoToDosError(e), program + " not started");
  }
  if (pid == 0) runChild(sv[1], report[1], program.c_str(), args.data(), stderrPath.c_str());
  ::close(sv[1]);
  ::close(report[1]);
  // The parent's write end must be closed by now: a successful exec closes the child's, and read
  // then returns 0. A failed exec delivers its errno instead.
  int e = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    ::close(sv[0]);
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    throw DosError(errnoToDosError(e), program + " not started");
  }
  ::fcntl(sv[0], F_SETFL, ::fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<ChildLine>(new ChildLine(pid, sv[0]));
}

ChildLine::~ChildLine() {
  if (!status_) stop();
  if (fd_ >= 0) ::close(fd_);
}

void ChildLine::pump() {
  if (fd_ < 0) return;
  while (!out_.empty()) {
    // MSG_NOSIGNAL turns a child that closed its input into EPIPE instead of a SIGPIPE to the
    // door.
    const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    if (n > 0) {
      out_.erase(0, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: it takes more later; EPIPE and the like: it stopped reading.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) out_.clear();
    break;
  }
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      in_.append(buf, static_cast<size_t>(n));
      // Checked after the append, so in_ can reach 1,114,111 bytes: one short of 1 MiB plus a full
      // 64 KiB read.
      if (in_.size() >= 1 << 20) break;  // the door sends it on before more
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      eof_ = true;
      out_.clear();
      ::close(fd_);
      fd_ = -1;
    }
    break;
  }
}

std::string ChildLine::take() {
  std::string s;
  s.swap(in_);
  return s;
}

// Once status_ is set the pid is never waited for again, as the system may reuse it. With block
// false a running child leaves status_ empty.
void ChildLine::reap(bool block) {
  if (status_) return;
  int st = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (r == pid_) {
      status_ = statusOf(st);
      return;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) status_ = -1;  // not ours to wait for any more
    return;
  }
}

std::optional<int> ChildLine::finished() {
  if (!eof_ || !in_.empty()) return std::nullopt;
  reap(false);
  return status_;
}

int ChildLine::stop() {
  // Collects a child that has already exited, so it keeps its own status and no signal goes to its
  // old pid.
  reap(false);
  if (!status_) {
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraceMs);
    while (!status_ && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      reap(false);
    }
    if (!status_) {
      ::kill(pid_, SIGKILL);
      reap(true);
    }
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  eof_ = true;
  in_.clear();
  out_.clear();
  // Set on every path: the blocking reap() stores either the child's status or -1.
  return *status_;
}

}  // namespace pc
