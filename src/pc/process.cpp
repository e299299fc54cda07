#include "pc/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/error.h"

namespace pc {
namespace {

volatile sig_atomic_t g_hangup = 0;
int g_pipe[2] = {-1, -1};
Signals* g_signals = nullptr;

// Every signal whose default ends the program takes the road SIGTERM takes
// (drop file back, the lock let go): Ctrl-C on a board's terminal, a stray
// kill -USR1, a timer nobody set. The ones that dump core for a fault of the
// program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) are left alone.
constexpr int kEnding[] = {SIGHUP,  SIGTERM, SIGINT,  SIGQUIT,   SIGUSR1,
                           SIGUSR2, SIGALRM, SIGXFSZ, SIGVTALRM, SIGPROF};
// The stop signals are ignored: a door stopped in mid-visit holds the
// caller and the lock until someone continues it.
constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// What the door found at its start for the signals it changes, put back for
// a program it execs in its place (SIG_IGN would survive the exec).
struct Found {
  int sig;
  struct sigaction was;
};
std::vector<Found> g_found;

void onHangup(int) {
  const int saved = errno;
  g_hangup = 1;
  if (g_pipe[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(g_pipe[1], &b, 1);  // full pipe: already awake
  }
  errno = saved;
}

void drainPipe() {
  if (g_pipe[0] < 0) return;
  char buf[64];
  while (::read(g_pipe[0], buf, sizeof buf) > 0) {
  }
}

// A program started from the door gets the signal dispositions a program
// normally starts with; SIG_IGN would otherwise survive exec.
void defaultSignals() {
  for (int s :
       {SIGHUP, SIGTERM, SIGPIPE, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH})
    ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

int RealProcess::execInPlace(const std::string& program, const std::vector<std::string>& argv,
                             const EnvSettings& env) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  if (args.empty()) args.push_back(const_cast<char*>(program.c_str()));
  args.push_back(nullptr);
  // The environment as it is, each setting of `env` in place of its old value.
  std::vector<std::string> settings;
  for (const auto& [name, value] : env) settings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    bool replaced = false;
    for (const auto& [name, value] : env)
      replaced = replaced || (v.size() > name.size() && v.substr(0, name.size()) == name &&
                              v[name.size()] == '=');
    if (!replaced) envp.push_back(*e);
  }
  for (auto& s : settings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // SIG_IGN survives exec: the new program gets SIGPIPE as programs expect
  // it, and the stop signals as the door found them.
  struct sigaction dfl {
  }, old{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGPIPE, &dfl, &old);
  std::vector<Found> now;
  for (const Found& f : g_found) {
    if (f.was.sa_handler != SIG_IGN && f.was.sa_handler != SIG_DFL) continue;
    Found mine{f.sig, {}};
    ::sigaction(f.sig, &f.was, &mine.was);
    now.push_back(mine);
  }
  ::execve(program.c_str(), args.data(), envp.data());
  const int e = errno;
  ::sigaction(SIGPIPE, &old, nullptr);
  for (const Found& f : now) ::sigaction(f.sig, &f.was, nullptr);
  return errnoToDosError(e);
}

std::string RealProcess::ownPath() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

namespace {

// Waits for the shell `pid`; when `lineFd` drops or the signal pipe speaks
// first, tells the sysop on `wordFd`, ends the shell (SIGHUP, then SIGKILL
// after five seconds) and answers kShellCallerGone.
int waitWatchingLine(pid_t pid, int lineFd, int wordFd) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return waitForChild(pid);
  Signals* sig = Signals::installed();
  bool gone = false;
  for (;;) {
    pollfd fds[3] = {
        {pidfd, POLLIN, 0}, {sig ? sig->waitFd() : -1, POLLIN, 0}, {lineFd, POLLRDHUP, 0}};
    const int r = ::poll(fds, 3, -1);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (fds[0].revents) break;
    if ((fds[1].revents && sig->hangupRequested()) ||
        (fds[2].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL))) {
      gone = true;
      break;
    }
    if (fds[1].revents) sig->pump();
  }
  if (gone) {
    const std::string word =
        "\r\n*** Kelvarn: the caller has gone and the visit ends: this shell is closed. ***\r\n";
    [[maybe_unused]] ssize_t n = ::write(wordFd, word.data(), word.size());
    ::kill(pid, SIGHUP);
    pollfd p{pidfd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) ::kill(pid, SIGKILL);
  }
  ::close(pidfd);
  const int status = waitForChild(pid);
  return gone ? kShellCallerGone : status;
}

}  // namespace

int RealProcess::runShell(Terminal& terminal, const std::string& shell, int lineFd) {
  // No sysop terminal: there is nowhere to run a shell, and the door's own
  // stdin/stdout may be the caller's line.
  if (terminal.headless()) return -1;
  // An attached sysop's shell runs on the sysop's own terminal, not here.
  if (std::optional<int> elsewhere = terminal.runShellElsewhere(lineFd)) return *elsewhere;
  if (shell.empty()) return -1;
  const int termFd = terminal.waitFd();
  const std::string termPath = "/proc/self/fd/" + std::to_string(termFd);

  terminal.suspend();
  const int result = runAndWait(
      shell,
      [&] {
        if (termFd > 2) {
          // The sysop's terminal is a device of its own: the shell runs there, a
          // fresh open of it so the door's descriptor flags do not matter.
          const int fd = ::open(termPath.c_str(), O_RDWR | O_NOCTTY);
          if (fd < 0) ::_exit(127);
          for (int i = 0; i <= 2; ++i) ::dup2(fd, i);
        }
        // The caller's line and the door's files are not the shell's business.
        ::close_range(3, ~0U, 0);
      },
      [&](pid_t pid) { return waitWatchingLine(pid, lineFd, termFd > 2 ? termFd : 1); });
  terminal.resume();
  return result;
}

int runAndWait(const std::string& program, const std::function<void()>& inChild,
               const std::function<int(pid_t)>& wait) {
  const std::string name = program.substr(program.find_last_of('/') + 1);
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);
  const pid_t pid = ::fork();
  if (pid == 0) {
    defaultSignals();
    if (inChild) inChild();
    ::execl(program.c_str(), name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const int result = pid <= 0 ? -1 : wait ? wait(pid) : waitForChild(pid);
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}

int waitForChild(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool RealProcess::canExecute(const std::string& program) {
  struct stat st {};
  if (program.empty() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(program.c_str(), X_OK) == 0;
}

Signals& Signals::install() {
  static Signals instance;
  if (g_signals) return instance;
  if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = onHangup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // poll() still wakes: it is never restarted, and the pipe is readable
  for (int s : kEnding) {
    Found f{s, {}};
    ::sigaction(s, nullptr, &f.was);
    // One the board chose to ignore (nohup, a shell's background job, a
    // file-size limit meant to fail writes) stays ignored; SIGHUP and
    // SIGTERM are the board's own word that the visit ends.
    if (f.was.sa_handler == SIG_IGN && s != SIGHUP && s != SIGTERM) continue;
    g_found.push_back(f);
    ::sigaction(s, &sa, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int s : kStopping) {
    Found f{s, {}};
    ::sigaction(s, &ignore, &f.was);
    g_found.push_back(f);
  }
  ::signal(SIGPIPE, SIG_IGN);  // a broken line is a lost carrier, not the end of the program
  g_signals = &instance;
  return instance;
}

Signals* Signals::installed() { return g_signals; }

bool Signals::hangupRequested() const { return g_hangup != 0; }

int Signals::waitFd() const { return g_pipe[0]; }

void Signals::pump() { drainPipe(); }

void Signals::clearForTest() {
  g_hangup = 0;
  drainPipe();
}

}  // namespace pc
