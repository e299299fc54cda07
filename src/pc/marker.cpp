#include "pc/marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "pc/error.h"

namespace pc {
namespace {

[[noreturn]] void fail(int e, const std::string& path) {
  throw DosError(errnoToDosError(e), path + ": " + std::strerror(e));
}

struct flock wholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
}

// An exclusive lock on the whole file, without waiting: 0, or the errno
// (EAGAIN or EACCES: another holds it). The open file description's own
// lock conflicts even with the same process and is not dropped when some
// other descriptor of the file is closed; a kernel without it gets the
// classic one.
int lockWhole(int fd) {
  struct flock fl = wholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
  if (errno != EINVAL) return errno;
  fl = wholeFile(F_WRLCK);
  return ::fcntl(fd, F_SETLK, &fl) == 0 ? 0 : errno;
}

bool heldByAnother(int e) { return e == EAGAIN || e == EACCES; }

bool sameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool writeAt0(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The setting a hand-over leaves: the descriptor, and the device and inode
// of the marker it is open on.
std::string settingFor(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return std::to_string(fd) + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The descriptor an earlier run of this visit passed on, when it is still
// open on that marker file: the number alone could be anything now (the
// board's socket, after a module that closed it).
int passedOn(const Env& env) {
  auto v = env.get(VisitMarker::kFdSetting);
  if (!v) return -1;
  unsigned long long fd = 0, dev = 0, ino = 0;
  char tail = 0;
  if (std::sscanf(v->c_str(), "%llu:%llu:%llu%c", &fd, &dev, &ino, &tail) != 3 || fd <= 2 ||
      fd > 1u << 20)
    return -1;
  const int n = static_cast<int>(fd);
  struct stat st {};
  if (::fcntl(n, F_GETFD) < 0 || ::fstat(n, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_dev) != dev ||
      static_cast<unsigned long long>(st.st_ino) != ino)
    return -1;
  return n;
}

// A new marker: made under a name of this process's own, locked and filled
// before link() gives it the marker's name, so no other door sees it
// unlocked. -1 with `exists` when the marker is there already.
int create(const std::string& path, std::string_view content, bool& exists) {
  exists = false;
  char host[256] = "";
  ::gethostname(host, sizeof host - 1);
  static std::atomic<unsigned> counter{0};
  const std::string tmp = dirOf(path) + "/." + nameOf(path) + "." + host + ".kv" +
                          std::to_string(::getpid()) + "." + std::to_string(counter++);
  ::unlink(tmp.c_str());  // left under this process's own name before: nobody else's
  const int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) fail(errno, path);
  auto abandon = [&](int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(e, path);
  };
  if (int e = lockWhole(fd); e != 0) abandon(e);
  if (!writeAt0(fd, content)) abandon(errno ? errno : EIO);
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int e = errno;
  ::unlink(tmp.c_str());
  // NFS may answer a link that was made with an error: the name tells.
  if (linked == 0 || sameFile(fd, path)) return fd;
  ::close(fd);
  if (e == EEXIST) {
    exists = true;
    return -1;
  }
  if (e != EPERM && e != ENOSYS && e != EOPNOTSUPP) fail(e, path);
  // A file system without hard links: create it in place, and lock it at
  // once (a door that looks in that instant may take it over).
  const int direct = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (direct < 0) {
    if (errno == EEXIST) {
      exists = true;
      return -1;
    }
    fail(errno, path);
  }
  if (lockWhole(direct) != 0 || !writeAt0(direct, content)) {
    const int le = errno;
    ::close(direct);
    ::unlink(path.c_str());
    fail(le ? le : EIO, path);
  }
  return direct;
}

}  // namespace

std::pair<VisitMarker::Taken, std::unique_ptr<VisitMarker>> VisitMarker::take(
    const std::string& path, std::string_view content, const Env& env) {
  if (const int passed = passedOn(env); passed >= 0) {
    // The module left the marker in place: it is this visit's own.
    if (sameFile(passed, path) && lockWhole(passed) == 0) {
      ::fcntl(passed, F_SETFD, FD_CLOEXEC);
      return {Taken::OwnBack, std::unique_ptr<VisitMarker>(new VisitMarker(passed))};
    }
    ::close(passed);
  }
  // A marker that goes and comes while we look is looked at again.
  for (int attempt = 0; attempt < 20; ++attempt) {
    bool exists = false;
    if (int fd = create(path, content, exists); fd >= 0)
      return {Taken::Created, std::unique_ptr<VisitMarker>(new VisitMarker(fd))};
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      const int e = errno;
      if (e == ENOENT) continue;
      if (markerHeld(path)) return {Taken::Held, nullptr};
      fail(e, path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      fail(EISDIR, path);
    }
    const int e = lockWhole(fd);
    if (e != 0) {
      ::close(fd);
      if (heldByAnother(e)) return {Taken::Held, nullptr};
      fail(e, path);
    }
    // Locked, but another door may have replaced the file meanwhile.
    if (!sameFile(fd, path)) {
      ::close(fd);
      continue;
    }
    if (::ftruncate(fd, 0) != 0 || !writeAt0(fd, content)) {
      const int we = errno ? errno : EIO;
      ::close(fd);
      fail(we, path);
    }
    return {Taken::TakenOver, std::unique_ptr<VisitMarker>(new VisitMarker(fd))};
  }
  fail(EAGAIN, path);
}

VisitMarker::~VisitMarker() { ::close(fd_); }

std::pair<std::string, std::string> VisitMarker::passOn() {
  ::fcntl(fd_, F_SETFD, 0);
  return {kFdSetting, settingFor(fd_)};
}

void VisitMarker::keepToSelf() { ::fcntl(fd_, F_SETFD, FD_CLOEXEC); }

bool markerHeld(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct flock fl = wholeFile(F_WRLCK);
  bool held = false;
  if (::fcntl(fd, F_OFD_GETLK, &fl) == 0) {
    held = fl.l_type != F_UNLCK;
  } else {
    fl = wholeFile(F_WRLCK);
    held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  }
  ::close(fd);
  return held;
}

}  // namespace pc
