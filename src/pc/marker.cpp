#include "pc/marker.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pc/error.h"

namespace pc {
namespace {

[[noreturn]] void fail(int e, const std::string& path) {
  throw DosError(errnoToDosError(e), path + ": " + std::strerror(e));
}

[[noreturn]] void notPlain(const std::string& path, mode_t mode) {
  throw DosError(err::PathFileAccessError, path + " is " + fileKind(mode) + ", not a plain file");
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

// Whether anyone holds a lock on the file of `fd` that a write lock of ours
// would conflict with.
bool lockedByAnyone(int fd) {
  struct flock fl = wholeFile(F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &fl) == 0) return fl.l_type != F_UNLCK;
  fl = wholeFile(F_WRLCK);
  return ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool sameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Writes `bytes` at the start of the file and cuts it there. One pwrite:
// a door killed around it leaves the old record or the new one, whose first
// line is all that is read.
bool replaceContent(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
}

std::string dirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lockPathFor(const std::string& markerPath) {
  return dirOf(markerPath) + "/" + VisitMarker::kLockName;
}

// The door's user's only; in a directory with the set-group bit (the nodes
// share its group) the group's too.
mode_t privateMode(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID) ? 0660 : 0600;
}

std::string readSmall(const char* path) {
  std::string out;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n > 0) out.assign(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

std::string word(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  for (char& c : s)
    if (std::isspace(static_cast<unsigned char>(c))) c = '_';
  return s.empty() ? "-" : s;
}

const std::string& hostName() {
  static const std::string host = [] {
    char h[256] = "";
    ::gethostname(h, sizeof h - 1);
    return word(h);
  }();
  return host;
}

const std::string& bootId() {
  static const std::string boot = word(readSmall("/proc/sys/kernel/random/boot_id"));
  return boot;
}

struct ProcState {
  char state = 0;
  unsigned long long start = 0;
};

// The state and start time (clock ticks since boot) of a process, from
// /proc; nullopt when there is no such process or /proc cannot tell.
std::optional<ProcState> procState(long pid) {
  const std::string stat = readSmall(("/proc/" + std::to_string(pid) + "/stat").c_str());
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  // After the command's name: state, then 18 fields, then the start time.
  ProcState p;
  std::vector<std::string> fields;
  size_t at = paren + 1;
  while (at < stat.size() && fields.size() < 20) {
    while (at < stat.size() && stat[at] == ' ') ++at;
    size_t end = stat.find(' ', at);
    if (end == std::string::npos) end = stat.size();
    if (end > at) fields.push_back(stat.substr(at, end - at));
    at = end;
  }
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  p.state = fields[0][0];
  p.start = std::strtoull(fields[19].c_str(), nullptr, 10);
  return p;
}

unsigned long long ownStart() {
  static const unsigned long long start = [] {
    auto p = procState(::getpid());
    return p ? p->start : 0ULL;
  }();
  return start;
}

struct MarkerId {
  unsigned long long dev = 0, ino = 0;
  long long sec = 0, nsec = 0;
  bool operator==(const MarkerId&) const = default;
};

MarkerId idOf(const struct stat& st) {
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
          static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_mtim.tv_nsec)};
}

// What KVLOCK says: the visit's process and the markers it made (the one it
// made last and the one that replaced; either may be what the name shows
// after a door was killed between the two steps).
struct Record {
  long pid = 0;
  unsigned long long start = 0;
  unsigned long uid = 0;
  std::string host, boot;
  MarkerId marker, replaced;

  bool names(const struct stat& st) const {
    const MarkerId id = idOf(st);
    return (marker.ino != 0 && marker == id) || (replaced.ino != 0 && replaced == id);
  }
  bool here() const { return host == hostName() && boot == bootId(); }
  bool isThisProcess() const { return here() && pid == ::getpid() && start == ownStart(); }
  // Whether the recorded process still runs. Only a process of this
  // machine and boot can be looked at; elsewhere the lock alone tells.
  bool alive() const {
    if (!here() || pid <= 0) return false;
    if (auto p = procState(pid)) return p->state != 'Z' && p->state != 'X' && p->start == start;
    // No /proc to ask (hidden): the pid alone.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }
};

std::string idText(const MarkerId& m) {
  return std::to_string(m.dev) + ":" + std::to_string(m.ino) + ":" + std::to_string(m.sec) + "." +
         std::to_string(m.nsec);
}

std::string recordText(const Record& r) {
  return "Kelvarn visit: pid " + std::to_string(r.pid) + " start " + std::to_string(r.start) +
         " uid " + std::to_string(r.uid) + " host " + r.host + " boot " + r.boot + " marker " +
         idText(r.marker) + " replaced " + idText(r.replaced) + "\n";
}

std::optional<Record> parseRecord(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  Record r;
  char host[256] = "", boot[128] = "";
  if (std::sscanf(line.c_str(),
                  "Kelvarn visit: pid %ld start %llu uid %lu host %255s boot %127s marker "
                  "%llu:%llu:%lld.%lld replaced %llu:%llu:%lld.%lld",
                  &r.pid, &r.start, &r.uid, host, boot, &r.marker.dev, &r.marker.ino, &r.marker.sec,
                  &r.marker.nsec, &r.replaced.dev, &r.replaced.ino, &r.replaced.sec,
                  &r.replaced.nsec) != 13)
    return std::nullopt;
  r.host = host;
  r.boot = boot;
  return r;
}

std::optional<Record> readRecord(int fd) {
  char buf[1024];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  return parseRecord(std::string(buf, static_cast<size_t>(n)));
}

Record thisProcess() {
  Record r;
  r.pid = ::getpid();
  r.start = ownStart();
  r.uid = ::geteuid();
  r.host = hostName();
  r.boot = bootId();
  return r;
}

// The user's name from /etc/passwd ("" when it has none there): the door
// is linked statically, where getpwuid would need the shared NSS modules.
std::string userName(uid_t uid) {
  FILE* f = std::fopen("/etc/passwd", "re");
  if (!f) return "";
  std::string found;
  char line[1024];
  const std::string want = ":" + std::to_string(uid) + ":";
  while (found.empty() && std::fgets(line, sizeof line, f)) {
    const std::string l = line;
    const size_t name = l.find(':');
    const size_t id = name == std::string::npos ? name : l.find(':', name + 1);
    if (id != std::string::npos && l.compare(id, want.size(), want) == 0) found = l.substr(0, name);
  }
  std::fclose(f);
  return found;
}

// No new file can be made in the door directory: the sysop must know what
// to fix, and for which user.
[[noreturn]] void failToCreate(int e, const std::string& path) {
  if (e != EACCES && e != EPERM && e != EROFS) fail(e, path);
  std::string dir = dirOf(path);
  char real[PATH_MAX];
  if (::realpath(dir.c_str(), real)) dir = real;
  const uid_t uid = ::geteuid();
  const std::string name = userName(uid);
  const std::string user = (name.empty() ? "" : name + " ") + "(uid " + std::to_string(uid) + ")";
  throw DosError(errnoToDosError(e), path + ": " + std::strerror(e) + "; the door directory " +
                                         dir + " must be writable by the door's user, " + user);
}

// KVLOCK, opened for locking (made when missing). Never through a link,
// never a FIFO or a device (O_NONBLOCK: opening a FIFO must not wait).
int openLock(const std::string& lockPath) {
  const mode_t mode = privateMode(dirOf(lockPath));
  const int fd = ::open(lockPath.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    const int e = errno;
    struct stat st {};
    if ((e == ELOOP || e == ENXIO || e == EISDIR) && ::lstat(lockPath.c_str(), &st) == 0)
      notPlain(lockPath, st.st_mode);
    failToCreate(e, lockPath);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    notPlain(lockPath, st.st_mode);
  }
  // Exactly the bits wanted: the umask may have narrowed the group's, and
  // one made before with wider bits (by hand) could be opened by others,
  // who could hold a read lock on it.
  if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != mode) ::fchmod(fd, mode);
  return fd;
}

// The descriptor an earlier run of this visit passed on, when it is still
// open on KVLOCK: the number alone could be anything now (the board's
// socket, after a module that closed it).
int passedOn(const Settings& settings, const std::string& lockPath) {
  const std::optional<std::string>& v = settings.lockFd;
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
      static_cast<unsigned long long>(st.st_ino) != ino || !sameFile(n, lockPath))
    return -1;
  return n;
}

// The lock, taken: `own` when this process is the visit's (it comes back
// from a module); `previous` is what the lock recorded before.
struct Lock {
  int fd = -1;
  bool own = false;
  std::optional<Record> previous;
};

// The lock when it is free and its visit gone, or this visit's own; fd -1
// when another visit runs.
Lock acquire(const std::string& lockPath, const Settings& settings) {
  if (const int passed = passedOn(settings, lockPath); passed >= 0) {
    if (lockWhole(passed) == 0) {
      ::fcntl(passed, F_SETFD, FD_CLOEXEC);
      return {passed, true, readRecord(passed)};
    }
    ::close(passed);
  }
  const int fd = openLock(lockPath);
  if (const int e = lockWhole(fd); e != 0) {
    ::close(fd);
    if (heldByAnother(e)) return {};
    fail(e, lockPath);
  }
  std::optional<Record> r = readRecord(fd);
  // A module that closed the descriptor still hands the setting on.
  if (r && settings.lockFd && r->isThisProcess()) return {fd, true, r};
  // The visit's process lives on without its lock (a module that closed its
  // descriptors): still that visit's.
  if (r && r->alive()) {
    ::close(fd);
    return {};
  }
  return {fd, false, r};
}

// Makes the marker under a temporary name, records it in the lock, then
// gives it its name: by rename over `replacing` (a marker this visit may
// take), or by link when there was none. false when a marker appeared
// meanwhile (made by hand: the lock keeps every door out).
bool makeMarker(const std::string& path, std::string_view content, int lockFd,
                const struct stat* replacing) {
  const std::string dir = dirOf(path);
  const mode_t mode = privateMode(dir);
  static std::atomic<unsigned> counter{0};
  const std::string tmp = dir + "/." + nameOf(path) + "." + hostName() + ".kv" +
                          std::to_string(::getpid()) + "." + std::to_string(counter++);
  ::unlink(tmp.c_str());  // left under this process's own name before: nobody else's
  const int fd =
      ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
  if (fd < 0) failToCreate(errno, path);
  auto abandon = [&](int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(e ? e : EIO, path);
  };
  errno = 0;
  if (::fchmod(fd, mode) != 0 || !replaceContent(fd, content)) abandon(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) abandon(errno);
  Record r = thisProcess();
  r.marker = idOf(st);
  if (replacing) r.replaced = idOf(*replacing);
  if (!replaceContent(lockFd, recordText(r))) abandon(errno);
  if (replacing) {
    if (::rename(tmp.c_str(), path.c_str()) != 0) abandon(errno);
    ::close(fd);
    return true;
  }
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int e = errno;
  ::unlink(tmp.c_str());
  // NFS may answer a link that was made with an error: the name tells.
  const bool made = linked == 0 || sameFile(fd, path);
  ::close(fd);
  if (made) return true;
  if (e == EEXIST) return false;
  if (e != EPERM && e != ENOSYS && e != EOPNOTSUPP) fail(e, path);
  // A file system without hard links: made in place, under the lock.
  const int direct =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
  if (direct < 0) {
    if (errno == EEXIST) return false;
    fail(errno, path);
  }
  errno = 0;
  if (!replaceContent(direct, content) || ::fstat(direct, &st) != 0 ||
      (r.marker = idOf(st), !replaceContent(lockFd, recordText(r)))) {
    const int we = errno;
    ::close(direct);
    ::unlink(path.c_str());
    fail(we ? we : EIO, path);
  }
  ::close(direct);
  return true;
}

}  // namespace

std::string fileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a plain file";
}

std::unique_ptr<VisitMarker> VisitMarker::reclaim(const std::string& path,
                                                  const Settings& settings) {
  try {
    Lock l = acquire(lockPathFor(path), settings);
    if (l.own) return std::unique_ptr<VisitMarker>(new VisitMarker(l.fd));
    if (l.fd >= 0) ::close(l.fd);
  } catch (const DosError&) {
  }
  return nullptr;
}

std::pair<VisitMarker::Taken, std::unique_ptr<VisitMarker>> VisitMarker::take(
    const std::string& path, std::string_view content, const Settings& settings,
    std::unique_ptr<VisitMarker> reclaimed) {
  Lock l;
  if (reclaimed) {
    l = {reclaimed->fd_, true, readRecord(reclaimed->fd_)};
    reclaimed->fd_ = -1;
  } else {
    l = acquire(lockPathFor(path), settings);
  }
  if (l.fd < 0) return {Taken::Held, nullptr};
  std::unique_ptr<VisitMarker> mine(new VisitMarker(l.fd));
  // The lock keeps every door out while we look; only a person's hand can
  // change the marker meanwhile.
  for (int attempt = 0; attempt < 5; ++attempt) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) fail(errno, path);
      if (!makeMarker(path, content, l.fd, nullptr)) continue;
      // A visit recorded and no marker: only its module deletes one.
      return {l.own        ? Taken::OwnBack
              : l.previous ? Taken::AfterHandOver
                           : Taken::Created,
              std::move(mine)};
    }
    if (!S_ISREG(st.st_mode)) notPlain(path, st.st_mode);
    if (!l.own && !(l.previous && l.previous->names(st))) return {Taken::Closed, nullptr};
    makeMarker(path, content, l.fd, &st);
    return {l.own ? Taken::OwnBack : Taken::TakenOver, std::move(mine)};
  }
  return {Taken::Closed, nullptr};
}

VisitMarker::~VisitMarker() {
  if (fd_ >= 0) ::close(fd_);
}

std::pair<std::string, std::string> VisitMarker::passOn() {
  ::fcntl(fd_, F_SETFD, 0);
  struct stat st {};
  ::fstat(fd_, &st);
  return {kFdSetting,
          std::to_string(fd_) + ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)};
}

void VisitMarker::keepToSelf() { ::fcntl(fd_, F_SETFD, FD_CLOEXEC); }

namespace {
constexpr const char* kDropField = " drop ";

std::string fileId(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// The record's first line, as the lock holds it.
std::string recordLine(int fd) {
  char buf[1024];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= 0) return "";
  const std::string text(buf, static_cast<size_t>(n));
  return text.substr(0, text.find('\n'));
}
}  // namespace

void VisitMarker::recordDropFile(const std::string& path) {
  struct stat st {};
  if (fd_ < 0 || ::stat(path.c_str(), &st) != 0) return;
  std::string line = recordLine(fd_);
  if (line.empty()) return;
  line.resize(std::min(line.size(), line.find(kDropField)));
  replaceContent(fd_, line + kDropField + fileId(st) + "\n");
}

bool dropFileOfRunningVisit(const std::string& lockPath, const std::string& dropPath) {
  struct stat drop {};
  if (::stat(dropPath.c_str(), &drop) != 0 || !visitRunning(lockPath)) return false;
  const int fd =
      ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  const std::string line = recordLine(fd);
  ::close(fd);
  const size_t at = line.find(kDropField);
  return at != std::string::npos && line.substr(at + std::strlen(kDropField)) == fileId(drop);
}

bool visitRunning(const std::string& lockPath) {
  const int fd =
      ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool running = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    running = lockedByAnyone(fd);
    if (!running) {
      std::optional<Record> r = readRecord(fd);
      running = r && r->alive();
    }
  }
  ::close(fd);
  return running;
}

std::optional<VisitHolder> visitHolder(const std::string& lockPath) {
  const int fd =
      ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<Record> r;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) r = readRecord(fd);
  ::close(fd);
  if (!r || !r->alive()) return std::nullopt;
  return VisitHolder{static_cast<pid_t>(r->pid), static_cast<uid_t>(r->uid)};
}

bool markerHeld(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && visitRunning(lockPathFor(path));
}

std::unique_ptr<CleanerGuard> CleanerGuard::take(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // None (no visit ever ran here), or not ours to lock: look only.
    if (visitRunning(lockPath)) return nullptr;
    return std::unique_ptr<CleanerGuard>(new CleanerGuard(-1));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unique_ptr<CleanerGuard>(new CleanerGuard(-1));
  }
  const int e = lockWhole(fd);
  std::optional<Record> r = e == 0 ? readRecord(fd) : std::nullopt;
  if (e != 0 || (r && r->alive())) {
    ::close(fd);
    if (e != 0 && !heldByAnother(e)) return std::unique_ptr<CleanerGuard>(new CleanerGuard(-1));
    return nullptr;
  }
  return std::unique_ptr<CleanerGuard>(new CleanerGuard(fd));
}

void CleanerGuard::cleaned() {
  // A record that stays (the cleaner may not write the lock) is read as before.
  if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) return;
}

CleanerGuard::~CleanerGuard() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace pc
