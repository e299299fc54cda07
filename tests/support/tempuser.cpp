/*
 * Makes a system account, runs code under it in child processes and removes it again. Where the
 * constructor gives up, it stores a reason and leaves uid_ empty; the destructor and spawn then do
 * nothing, and run returns -1.
 */
#include "support/tempuser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kvtest {
namespace {

// The status of a command run without a shell, its output dropped.
int runQuietly(const std::vector<const char*>& argv) {
  // A failed exec ends the child with 127, so a tool that cannot start looks like one that failed.
  // A failed fork or a death by signal gives -1.
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
    if (FILE* null = std::freopen("/dev/null", "w", stderr)) (void)null;
    // execv wants a null-terminated array of non-const pointers but does not change the strings,
    // hence the cast.
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The full path of a system tool, or "".
std::string tool(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
    const std::string path = std::string(dir) + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

}  // namespace

TempUser::TempUser() {
  // The counter keeps names apart within one process: with pid 1234 the first two users are
  // kvt1234x0 and kvt1234x1.
  static std::atomic<int> made{0};
  name_ = "kvt" + std::to_string(::getpid()) + "x" + std::to_string(made++);
  if (::geteuid() != 0) {
    why_ = "needs root to make a second user with useradd";
    return;
  }
  const std::string add = tool("useradd");
  if (add.empty()) {
    why_ = "useradd is not installed";
    return;
  }
  if (runQuietly({add.c_str(), "--no-create-home", "--user-group", "--shell", "/usr/sbin/nologin",
                  name_.c_str()}) != 0) {
    why_ = "useradd " + name_ + " failed";
    return;
  }
  // getpwnam returns storage that a later call may overwrite, so the ids are copied out at once.
  const passwd* pw = ::getpwnam(name_.c_str());
  if (!pw) {
    why_ = "useradd made " + name_ + " but getpwnam does not find it";
    return;
  }
  uid_ = pw->pw_uid;
  gid_ = pw->pw_gid;
}

TempUser::~TempUser() {
  if (!uid_) return;
  const std::string del = tool("userdel");
  if (!del.empty()) runQuietly({del.c_str(), name_.c_str()});
}

pid_t TempUser::spawn(const std::function<int()>& body) const {
  if (!uid_) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: after setuid the child is no longer root and could not change its groups.
    // The child leaves through _exit, so it does not run the test process's exit handlers or flush
    // its inherited buffers.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(*uid_) != 0) ::_exit(126);
    ::_exit(body());
  }
  return pid;
}

int TempUser::run(const std::function<int()>& body) const {
  const pid_t pid = spawn(body);
  int status = 0;
  // The pid check comes first because waitpid(-1) would wait for any child of the test process.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kvtest
