/*
 * Runs pc::RealProcess against the real system: replacing the program in place, judging what can
 * be executed, and running a shell for the sysop. An execInPlace that succeeds does not return, so
 * those tests call it in a forked child through inChild and judge the captured output and exit
 * code, while the failing calls are made in the test process itself. The shell tests pass a
 * LogTerminal, whose log shows whether the terminal was handed over and taken back. The last test
 * only reads the shell setting from a fake environment and starts nothing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/error.h"
#include "pc/process.h"
#include "support/fakes.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;

// Runs body in a forked child with stdout on a pipe; returns what it wrote
// and its exit status.
std::pair<std::string, int> inChild(const std::function<int()>& body) {
  int p[2];
  if (::pipe(p) != 0) return {"", -1};
  const pid_t pid = ::fork();
  // _exit skips the exit handlers and the stdio buffers copied from the test process, so nothing
  // of gtest's runs or prints twice. When body execs successfully, its return value is never used
  // and the new program's exit status counts instead.
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    ::_exit(body());
  }
  ::close(p[1]);
  // The parent's write end has to be closed by now: while it is open, read never sees the end of
  // the file and the loop below would hang.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  // Waited for only after the pipe is drained, since a child with more output than the pipe holds
  // would block and never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal reads as 128 plus the signal's number, as shells report it:
  // SIGPIPE, 13, gives 141.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

void writeScript(const std::string& path, const std::string& text, mode_t mode) {
  // The temporary stream is closed at the end of this statement, so the text is written out and no
  // descriptor is open for writing when the script is run. The chmod after it sets the mode
  // exactly, whatever the umask.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// The script prints "$@", which leaves out argv[0], so "kvarn" is not in the output. The brackets
// show that "two words" stayed one argument.
TEST(ProcessExec, ReplacesTheProgramWithArgvAsGiven) {
  kvtest::TempDir dir;
  const std::string prog = (dir / "MODULE2");
  writeScript(prog, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done\nexit 7\n", 0755);
  auto [out, code] = inChild([&] {
    pc::RealProcess p;
    p.execInPlace(prog, {"kvarn", "C:\\DOORS\\KV.CFG", "/4", "two words"}, {});
    // Reached only if the exec failed, so 99 can't be mistaken for the script's own 7.
    return 99;
  });
  EXPECT_EQ(out, "[C:\\DOORS\\KV.CFG]\n[/4]\n[two words]\n");
  EXPECT_EQ(code, 7);
}

// An ignored signal stays ignored across an exec, while a handler does not, so SIGPIPE has to be
// put back to its default before the new program starts.
TEST(ProcessExec, KeepsArgvZeroAndStartsWithDefaultSignals) {
  auto [out, code] = inChild([] {
    pc::Signals::install();  // SIGPIPE ignored in the door
    pc::RealProcess p;
    // No argument follows the command string, so sh takes $0 from argv[0]. $$ is the shell's own
    // pid, so grep reads the shell's signal state, and the exit code 0 is grep's for a line found.
    p.execInPlace("/bin/sh", {"kvarn-zero", "-c", "echo \"$0\"; grep '^SigIgn' /proc/$$/status"},
                  {});
    return 99;
  });
  EXPECT_EQ(code, 0);
  std::istringstream lines(out);
  std::string zero, sigign;
  std::getline(lines, zero);
  std::getline(lines, sigign);
  EXPECT_EQ(zero, "kvarn-zero");
  // Asserted because substr(7) below throws on a line shorter than that.
  ASSERT_EQ(sigign.rfind("SigIgn:", 0), 0u) << out;
  // The mask is hexadecimal with signal n at bit n - 1: SIGPIPE, 13, is bit 12, or 0x1000.
  const unsigned long long mask = std::stoull(sigign.substr(7), nullptr, 16);
  EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0u) << "SIGPIPE still ignored in the new program";
}

// The variables are set in the child, so the test process keeps its own environment. The count of
// 1 shows that the setting replaced the old KV_TEST_OVER and was not added as a second entry.
TEST(ProcessExec, TheProgramGetsTheDoorsEnvironmentWithTheSettingsOverIt) {
  auto [out, code] = inChild([] {
    ::setenv("KV_TEST_KEPT", "kept", 1);
    ::setenv("KV_TEST_OVER", "old", 1);
    pc::RealProcess p;
    p.execInPlace(
        "/bin/sh",
        {"sh", "-c",
         "echo \"$KV_TEST_KEPT $KV_TEST_OVER $KV_TEST_NEW\"; env | grep -c ^KV_TEST_OVER="},
        {{"KV_TEST_OVER", "new"}, {"KV_TEST_NEW", "added"}});
    return 99;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "kept new added\n1\n");
}

// Called without a child, as each of these must return; a success would replace the test program.
// The 0644 script exists but has no execute bit, which gives EACCES where a missing file gives
// ENOENT.
TEST(ProcessExec, FailureReturnsTheErrorAndTheDoorGoesOn) {
  kvtest::TempDir dir;
  const std::string plain = (dir / "MODULE1");
  writeScript(plain, "#!/bin/sh\necho no\n", 0644);
  pc::RealProcess p;
  EXPECT_EQ(p.execInPlace((dir / "MODULE3"), {"kvarn"}, {}), pc::errnoToDosError(ENOENT));
  EXPECT_EQ(p.execInPlace(plain, {"kvarn"}, {}), pc::errnoToDosError(EACCES));
  // No PATH search: a bare name is a file in the current directory.
  EXPECT_EQ(p.execInPlace("sh-not-here-xyz", {"sh"}, {}), pc::errnoToDosError(ENOENT));
}

// SIGPIPE must still be ignored after the failed exec. At its default, the write to a pipe without
// a reader would kill the test process.
TEST(ProcessExec, AFailedExecLeavesTheDoorsSignalsAsTheyWere) {
  pc::Signals::install();
  pc::RealProcess p;
  p.execInPlace("/no/such/module", {"kvarn"}, {});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  EXPECT_EQ(::write(fds[1], "x", 1), -1);  // EPIPE, not the end of the door
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

TEST(ProcessCanExecute, OnlyExecutableRegularFiles) {
  kvtest::TempDir dir;
  writeScript((dir / "run"), "#!/bin/sh\n", 0755);
  writeScript((dir / "data"), "x", 0644);
  ::mkdir((dir / "sub").c_str(), 0755);
  // The directory has mode 0755, so an execute bit alone is not enough.
  const struct {
    std::string path;
    bool ok;
  } cases[] = {
      {(dir / "run"), true},
      {(dir / "data"), false},
      {(dir / "sub"), false},
      {(dir / "missing"), false},
      {"", false},
  };
  pc::RealProcess p;
  for (const auto& c : cases) EXPECT_EQ(p.canExecute(c.path), c.ok) << c.path;
}

// A sysop terminal that records the hand-offs.
class LogTerminal : public pc::HeadlessTerminal {
 public:
  explicit LogTerminal(bool headless) : headless_(headless) {}
  void suspend() override { log += "suspend;"; }
  void resume() override { log += "resume;"; }
  bool headless() const override { return headless_; }
  // The calls in order, so one comparison checks both their number and their sequence.
  std::string log;

 private:
  bool headless_;
};

// Puts SHELL back as it was found after each test.
class ProcessShell : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* s = std::getenv("SHELL");
    if (s) saved_ = s;
    // Keeps an unset SHELL apart from an empty one, so TearDown removes the variable instead of
    // setting it to nothing.
    hadShell_ = s != nullptr;
  }
  void TearDown() override {
    if (hadShell_)
      ::setenv("SHELL", saved_.c_str(), 1);
    else
      ::unsetenv("SHELL");
  }
  kvtest::TempDir dir;

 private:
  std::string saved_;
  bool hadShell_ = false;
};

TEST_F(ProcessShell, RunsTheSysopsShellAndWaitsForIt) {
  const std::string shell = (dir / "myshell");
  const std::string mark = (dir / "ran");
  // The script leaves its $0 in the mark file, which proves that it ran and under which name; the
  // exit code 3 must come back through runShell.
  writeScript(shell, "#!/bin/sh\necho \"$0\" > '" + mark + "'\nexit 3\n", 0755);
  LogTerminal term(false);
  pc::RealProcess p;
  EXPECT_EQ(p.runShell(term, shell, -1), 3);
  EXPECT_EQ(term.log, "suspend;resume;");
  std::ifstream in(mark);
  std::string zero;
  std::getline(in, zero);
  EXPECT_EQ(zero.substr(zero.find_last_of('/') + 1), "myshell");
}

// The empty log and the missing mark file show that a headless terminal is neither suspended nor
// given a shell.
TEST_F(ProcessShell, NoShellWithoutASysopTerminal) {
  const std::string shell = (dir / "myshell");
  const std::string mark = (dir / "ran");
  writeScript(shell, "#!/bin/sh\ntouch '" + mark + "'\n", 0755);
  LogTerminal term(true);
  pc::RealProcess p;
  EXPECT_EQ(p.runShell(term, shell, -1), -1);
  EXPECT_EQ(term.log, "");
  EXPECT_NE(::access(mark.c_str(), F_OK), 0);
}

// The caller hangs up while the sysop is in the shell: the door stops
// waiting for the shell, ends it, and says the caller is gone, so the visit
// ends then and not when the sysop happens to leave the shell.
TEST_F(ProcessShell, ACallerWhoHangsUpEndsTheShellAndTheWait) {
  const std::string shell = (dir / "myshell");
  const std::string mark = (dir / "started");
  // The mark is made before the long sleep, so the caller hangs up only once the shell is running.
  // exec lets sleep take over the shell's process, leaving a single one to end.
  writeScript(shell, "#!/bin/sh\ntouch '" + mark + "'\nexec sleep 600\n", 0755);
  int line[2];
  // line[0] is the door's end and line[1] the caller's. Without SOCK_CLOEXEC the shell would
  // inherit a copy of line[1], and the caller's close would not end the connection.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  std::thread caller([&] {
    while (::access(mark.c_str(), F_OK) != 0) std::this_thread::sleep_for(10ms);
    ::close(line[1]);  // the caller hangs up
  });
  LogTerminal term(false);
  pc::RealProcess p;
  EXPECT_EQ(p.runShell(term, shell, line[0]), pc::kShellCallerGone);
  EXPECT_EQ(term.log, "suspend;resume;");
  caller.join();
  ::close(line[0]);
}

// 127 is what shells return for a command not found. The terminal is taken back in this case too.
TEST_F(ProcessShell, AMissingShellIsReportedNotFatal) {
  LogTerminal term(false);
  pc::RealProcess p;
  EXPECT_EQ(p.runShell(term, dir / "none", -1), 127);
  EXPECT_EQ(term.log, "suspend;resume;");
}

// Only KVARN_SHELL enables the shell, and only with a full path; SHELL
// (which every login has) does not.
TEST(SysopShell, OnlyAFullPathInKvarnShellEnablesIt) {
  // nullopt leaves the variable out of the environment, while "" sets it to an empty value; for
  // KVARN_SHELL both give the same words.
  struct Case {
    std::optional<std::string> kvarnShell, shell;
    std::string program, why;
  };
  const std::string unset = "Shell not enabled: set KVARN_SHELL to the shell's full path";
  const Case cases[] = {
      {std::nullopt, std::nullopt, "", unset},
      {std::nullopt, "/bin/bash", "", unset},
      {"", "/bin/bash", "", unset},
      {"bash", std::nullopt, "", "Shell not enabled: KVARN_SHELL must be a full path"},
      {"/bin/bash", std::nullopt, "/bin/bash", ""},
  };
  for (const Case& c : cases) {
    pc::FakeEnv env;
    if (c.kvarnShell) env.vars["KVARN_SHELL"] = *c.kvarnShell;
    if (c.shell) env.vars["SHELL"] = *c.shell;
    const pc::ShellSetting s = pc::Settings::read(env).shell;
    EXPECT_EQ(s.program, c.program) << c.kvarnShell.value_or("(unset)");
    EXPECT_EQ(s.why, c.why) << c.kvarnShell.value_or("(unset)");
  }
}

}  // namespace
