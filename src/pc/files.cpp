#include "pc/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pc/error.h"

namespace pc {

namespace {

// Drop files, menus and logs are small; anything larger is not one of ours
// and would only exhaust memory.
constexpr size_t kMaxTextFile = 16u << 20;
// BASIC's record numbers are long integers.
constexpr int64_t kMaxRecord = 2147483647;

const char* messageOf(int16_t n) {
  switch (n) {
    case err::OutOfMemory: return "Out of Memory";
    case err::BadFileNumber: return "Bad File Number";
    case err::FileNotFound: return "File not found";
    case err::DeviceIoError: return "Device I/O Error";
    case err::FileAlreadyExists: return "File Already Exists";
    case err::DiskFull: return "Disk Full";
    case err::InputPastEnd: return "Input Past End";
    case err::BadRecordNumber: return "Bad record number";
    case err::BadFileName: return "Bad file name";
    case err::DeviceUnavailable: return "Device unavailable";
    case err::PermissionDenied: return "Permission denied";
    case err::PathFileAccessError: return "Path/File access error";
    case err::PathNotFound: return "Path not found";
    default: return "File error";
  }
}

[[noreturn]] void fail(int16_t n, const std::string& path) {
  throw DosError(n, std::string(messageOf(n)) + ": " + path);
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string dirOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The error number for a failed open or stat of `path`: a missing name is
// "File not found" only when its directory is there.
int16_t openFailure(const std::string& path, int e) {
  if (e == ENOENT) return isDir(dirOf(path)) ? err::FileNotFound : err::PathNotFound;
  return errnoToDosError(e);
}

// Writes all of `bytes`; false with errno set on failure.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Closes a descriptor on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Close now, keeping close's errno for the caller (a delayed write error
  // on some file systems shows only here).
  bool close() {
    const int f = fd;
    fd = -1;
    return ::close(f) == 0;
  }
};

// Linux's rule for links in sticky directories (fs.protected_symlinks), for
// every write: a link is followed only when it belongs to the door's own user
// or to the owner of the directory it sits in. Anyone else's link could aim
// the door (as root: any file) at a file it must never touch.
void refuseForeignLink(const std::string& p) {
  struct stat link {};
  if (::lstat(p.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return;
  if (link.st_uid == ::geteuid()) return;
  struct stat dir {};
  if (::stat(dirOf(p).c_str(), &dir) == 0 && link.st_uid == dir.st_uid) return;
  throw DosError(err::PermissionDenied, "Permission denied: " + p +
                                            " is a symbolic link of another user (uid " +
                                            std::to_string(link.st_uid) + "), not followed");
}

// Appends and records go to plain files only: a FIFO would hold the door in
// its open or its write, a device is not the board's file.
void refuseNonPlain(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) fail(err::PathFileAccessError, p);
}

std::string withCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// Splits a name into its base and its extension at the last dot.
std::pair<std::string_view, std::string_view> splitExt(std::string_view s) {
  const size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) return {s, {}};
  return {s.substr(0, dot), s.substr(dot + 1)};
}

// One part (base or extension) as the DOS command interpreter matches it:
// "*" stands for the rest of the part (characters after it are ignored),
// "?" for one character, or for nothing once the name part has ended.
bool partMatch(std::string_view pat, std::string_view name) {
  size_t n = 0;
  for (char p : pat) {
    if (p == '*') return true;
    if (p == '?') {
      if (n < name.size()) ++n;
      continue;
    }
    if (n >= name.size() || lower(p) != lower(name[n])) return false;
    ++n;
  }
  return n == name.size();
}

}  // namespace

// ---------------------------------------------------------------- TextReader

void TextReader::cut() {
  const size_t eofMark = data_.find('\x1a');
  if (eofMark != std::string::npos) data_.resize(eofMark);
}

// Which file ended, and where: the sysop has to find the line that is short.
void TextReader::pastEnd(bool line) const {
  if (name_.empty()) throw DosError(err::InputPastEnd, "Input Past End");
  size_t lines = 0;
  for (size_t i = 0; i < data_.size(); ++i)
    if (data_[i] == '\n' || (data_[i] == '\r' && (i + 1 == data_.size() || data_[i + 1] != '\n')))
      ++lines;
  if (!data_.empty() && data_.back() != '\n' && data_.back() != '\r') ++lines;
  const std::string has =
      "the file has " + std::to_string(lines) + (lines == 1 ? " line" : " lines");
  throw DosError(
      err::InputPastEnd,
      name_ + ": " +
          (line ? "line " + std::to_string(lines + 1) + " is missing (" + has + ")"
                : "an item is missing after line " + std::to_string(lines) + " (" + has + ")"));
}

std::string TextReader::readLine() {
  if (eof()) pastEnd(true);
  size_t end = pos_;
  while (end < data_.size() && data_[end] != '\r' && data_[end] != '\n') ++end;
  std::string line = data_.substr(pos_, end - pos_);
  if (end < data_.size() && data_[end] == '\r' && end + 1 < data_.size() && data_[end + 1] == '\n')
    pos_ = end + 2;
  else
    pos_ = std::min(end + 1, data_.size());
  return line;
}

// ---------------------------------------------------------------- TextStream

TextStream::TextStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

TextStream::TextStream(TextStream&& other) noexcept { *this = std::move(other); }

TextStream& TextStream::operator=(TextStream&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    buf_ = std::move(other.buf_);
    pos_ = std::exchange(other.pos_, 0);
    ended_ = std::exchange(other.ended_, true);
  }
  return *this;
}

TextStream::~TextStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool TextStream::fill() {
  if (pos_ < buf_.size()) return true;
  buf_.clear();
  pos_ = 0;
  if (ended_ || fd_ < 0) return false;
  buf_.resize(kPieceBytes);
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data(), buf_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    buf_.clear();
    fail(errnoToDosError(errno), path_);
  }
  buf_.resize(static_cast<size_t>(n));
  const size_t eofMark = buf_.find('\x1a');
  if (eofMark != std::string::npos) {
    buf_.resize(eofMark);
    ended_ = true;
  }
  if (n == 0) ended_ = true;
  return !buf_.empty();
}

bool TextStream::eof() { return !fill(); }

std::string_view TextStream::readPiece() {
  if (!fill()) return {};
  std::string_view piece(buf_.data() + pos_, buf_.size() - pos_);
  pos_ = buf_.size();
  return piece;
}

std::string TextStream::readLine() {
  if (!fill()) throw DosError(err::InputPastEnd, "Input Past End");
  std::string line;
  for (;;) {
    const size_t end = buf_.find_first_of("\r\n", pos_);
    if (end == std::string::npos) {
      line.append(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
      if (!fill()) return line;  // the last line has no line end
      continue;
    }
    line.append(buf_, pos_, end - pos_);
    pos_ = end + 1;
    // CR LF is one line end, even when the LF begins the next piece.
    if (buf_[end] == '\r' && fill() && buf_[pos_] == '\n') ++pos_;
    return line;
  }
}

// INPUT # of a string item, as BASIC does it: blanks, tabs and line ends
// before an item are skipped, so "A,<CR><LF>B" gives "A" then "B" and blank
// lines give no items. Error 62 only when the file is already at its end
// (so a comma as the file's last byte ends the items); an end reached while
// skipping gives an empty item. Two commas in a row give
// an empty item. A quoted item may span line ends and has no escape for the
// quote; whatever follows its closing quote up to the next comma or line end
// is dropped.
std::string TextReader::readItem() {
  if (eof()) pastEnd(false);
  const size_t n = data_.size();
  auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
  // Past one terminator: a comma, or a line end (CR LF counts as one).
  auto skipTerminator = [&] {
    if (pos_ >= n) return;
    if (data_[pos_] == '\r' && pos_ + 1 < n && data_[pos_ + 1] == '\n')
      pos_ += 2;
    else
      ++pos_;
  };
  while (pos_ < n && (data_[pos_] == ' ' || data_[pos_] == '\t' || isLineEnd(data_[pos_]))) ++pos_;
  if (pos_ >= n) return {};
  if (data_[pos_] == '"') {
    const size_t close = data_.find('"', pos_ + 1);
    const size_t end = close == std::string::npos ? n : close;
    std::string item = data_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = std::min(end + 1, n);
    while (pos_ < n && data_[pos_] != ',' && !isLineEnd(data_[pos_])) ++pos_;
    skipTerminator();
    return item;
  }
  size_t end = pos_;
  while (end < n && data_[end] != ',' && !isLineEnd(data_[end])) ++end;
  size_t last = end;
  while (last > pos_ && (data_[last - 1] == ' ' || data_[last - 1] == '\t')) --last;
  std::string item = data_.substr(pos_, last - pos_);
  pos_ = end;
  skipTerminator();
  return item;
}

// ---------------------------------------------------------------- LinuxFiles

LinuxFiles::LinuxFiles(const Settings& settings, std::string root)
    : settings_(settings), root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  if (root_.empty()) root_ = ".";
}

std::string LinuxFiles::resolve(std::string_view dosPath) const {
  // The name ends at a NUL, as DOS takes it.
  std::string path(dosPath.substr(0, dosPath.find('\0')));
  std::replace(path.begin(), path.end(), '\\', '/');

  std::string base;
  bool drive = false;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    const char up = static_cast<char>(path[0] & ~0x20);
    const std::string& dir = settings_.drive(up);
    if (dir.empty())
      throw DosError(err::DeviceUnavailable, "Device unavailable: drive " + std::string(1, up) +
                                                 ": (KVARN_DRIVE_" + up + " is not set)");
    base = dir;
    drive = true;
    if (base.front() != '/') base = root_ + "/" + base;
    path = path.substr(2);
    if (!path.empty() && path.front() == '/') path = path.substr(1);
  } else if (!path.empty() && path.front() == '/') {
    base = "/";
  } else {
    base = root_;
  }

  // Walk the components of the base and of the path. Once a component is
  // missing the rest cannot exist and keeps its name as given.
  std::string out = base.front() == '/' ? "/" : "";
  bool missing = false;
  // On DOS ".." stops at a drive's root: a drive's path never leaves the
  // directory its setting names.
  std::optional<std::string> driveRoot;
  auto add = [&](std::string_view comp) {
    if (comp.empty()) return;
    if (driveRoot && comp == "..") {
      if (out.size() <= driveRoot->size()) return;
      out = dirOf(out);
      struct stat st {};
      missing = ::lstat(out.c_str(), &st) != 0;
      return;
    }
    std::string next = out.empty() ? "" : (out.back() == '/' ? out : out + "/");
    std::string exact = next + std::string(comp);
    struct stat st {};
    if (missing || comp == "." || comp == ".." || ::lstat(exact.c_str(), &st) == 0) {
      out = std::move(exact);
      return;
    }
    std::string found;
    const std::string dir = out.empty() ? "." : out;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (equalNoCase(e->d_name, comp) && (found.empty() || std::string_view(e->d_name) < found))
          found = e->d_name;
      }
      ::closedir(d);
    }
    if (found.empty()) {
      missing = true;
      out = std::move(exact);
    } else {
      out = next + found;
    }
  };
  auto walk = [&](std::string_view s) {
    size_t i = 0;
    while (i <= s.size()) {
      const size_t slash = s.find('/', i);
      const size_t end = slash == std::string_view::npos ? s.size() : slash;
      add(s.substr(i, end - i));
      i = end + 1;
    }
  };
  walk(base);
  if (drive) driveRoot = out;
  walk(path);
  if (out.empty()) out = ".";
  return out;
}

bool LinuxFiles::exists(std::string_view path) const {
  if (path.empty() || path.front() == '\0') return false;
  try {
    struct stat st {};
    return ::stat(resolve(path).c_str(), &st) == 0;
  } catch (const DosError&) {
    return false;
  }
}

bool LinuxFiles::canOpenForReading(std::string_view path) const {
  if (path.empty() || path.front() == '\0') return false;
  try {
    // Non-blocking so that a FIFO without a writer cannot hang the test.
    Fd f(::open(resolve(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (f.fd < 0) return false;
    struct stat st {};
    // DOS cannot open a directory as a file.
    return ::fstat(f.fd, &st) == 0 && !S_ISDIR(st.st_mode);
  } catch (const DosError&) {
    return false;
  }
}

int64_t LinuxFiles::size(std::string_view path) const {
  if (path.empty()) fail(err::BadFileName, "");
  const std::string p = resolve(path);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) fail(openFailure(p, errno), p);
  return static_cast<int64_t>(st.st_size);
}

namespace {

// Opens a text file for input: plain files only, since a device or FIFO
// would block or never end.
int openForInput(const std::string& p, struct stat& st) {
  Fd f(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (f.fd < 0) fail(openFailure(p, errno), p);
  if (::fstat(f.fd, &st) != 0) fail(errnoToDosError(errno), p);
  if (!S_ISREG(st.st_mode)) fail(err::PathFileAccessError, p);
  const int fd = f.fd;
  f.fd = -1;
  return fd;
}

}  // namespace

TextStream LinuxFiles::openStream(std::string_view path) const {
  if (path.empty() || path.front() == '\0') fail(err::BadFileName, "");
  const std::string p = resolve(path);
  struct stat st {};
  const int fd = openForInput(p, st);
  return TextStream(fd, p);
}

TextReader LinuxFiles::openText(std::string_view path) const {
  if (path.empty() || path.front() == '\0') fail(err::BadFileName, "");
  const std::string p = resolve(path);
  struct stat st {};
  Fd f(openForInput(p, st));
  if (static_cast<uint64_t>(st.st_size) > kMaxTextFile) fail(err::OutOfMemory, p);
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errnoToDosError(errno), p);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
    if (data.size() > kMaxTextFile) fail(err::OutOfMemory, p);  // grew while we read
  }
  return TextReader(std::move(data), p);
}

// Record files are plain files; anything else is a path/file access error.
static void requireRegular(int fd, const std::string& p) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(errnoToDosError(errno), p);
  if (!S_ISREG(st.st_mode)) fail(err::PathFileAccessError, p);
}

void LinuxFiles::replaceText(std::string_view path, const std::vector<std::string>& lines) {
  replaceBytes(path, withCrLf(lines));
}

// Writes the file in place: for a drop file in a directory the door may not
// create files in, where the replace cannot be atomic but the board must
// still get the caller's data back.
static bool writeInPlace(const std::string& p, std::string_view bytes) {
  Fd f(::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (f.fd < 0) return false;
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!writeAll(f.fd, bytes)) fail(errnoToDosError(errno), p);
  if (::fsync(f.fd) != 0) fail(errnoToDosError(errno), p);
  if (!f.close()) fail(errnoToDosError(errno), p);
  return true;
}

// The replace's temporary file beside NAME: ".NAME.kv<pid>.<n>".
static std::string temporaryName(const std::string& name, long pid, unsigned n) {
  return "." + name + ".kv" + std::to_string(pid) + "." + std::to_string(n);
}

// Digits as std::to_string writes them (no sign, no leading zero), at most
// ten, and the value; false for anything else.
static bool plainNumber(std::string_view s, unsigned long long& v) {
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// The pid in a name of exactly the temporary form for NAME, 0 when it is not one.
static pid_t temporaryOwner(std::string_view entry, const std::string& name) {
  const std::string prefix = "." + name + ".kv";
  if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) return 0;
  entry.remove_prefix(prefix.size());
  const size_t dot = entry.find('.');
  if (dot == std::string_view::npos) return 0;
  unsigned long long pid = 0, n = 0;
  if (!plainNumber(entry.substr(0, dot), pid) || !plainNumber(entry.substr(dot + 1), n)) return 0;
  if (pid < 2 || pid > 0x7fffffffULL || n > 0xffffffffULL) return 0;
  return static_cast<pid_t>(pid);
}

// A replace killed between making its temporary file and the rename (kill
// -9, a crash, a power cut) leaves the file beside the board's. Those for
// this name whose process no longer exists go: only names of exactly the
// temporary form, only plain files of the door's own user, looked at and
// removed inside the directory without following any link.
static void removeStaleTemporaries(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const pid_t pid = temporaryOwner(e->d_name, name);
    if (pid == 0 || pid == ::getpid()) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    (void)::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

void LinuxFiles::replaceBytes(std::string_view path, std::string_view bytes) {
  if (path.empty() || path.front() == '\0') fail(err::BadFileName, "");
  std::string p = resolve(path);
  refuseForeignLink(p);
  // A drop file that is a symbolic link is replaced where the link points,
  // so the board reads the new file, and the link stays.
  struct stat link {};
  if (::lstat(p.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    if (char* real = ::realpath(p.c_str(), nullptr)) {
      p = real;
      std::free(real);
    }
  }
  const std::string dir = dirOf(p);
  const std::string name =
      p.substr(p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") fail(err::BadFileName, p);

  struct stat old {};
  const bool hadOld = ::stat(p.c_str(), &old) == 0;
  if (hadOld && S_ISDIR(old.st_mode)) fail(err::PathFileAccessError, p);

  removeStaleTemporaries(dir, name);

  // A unique name beside the file, so the rename stays on one file system.
  // It is made with the board file's mode (the umask can only narrow it),
  // so no one the board's file shuts out can read the caller's lines in it.
  static std::atomic<unsigned> counter{0};
  const mode_t mode = hadOld ? (old.st_mode & 0777) : 0666;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = dir + "/" + temporaryName(name, ::getpid(), counter++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int e = errno;
    if (hadOld && (e == EACCES || e == EPERM || e == EROFS) && writeInPlace(p, bytes)) return;
    fail(e == ENOENT ? err::PathNotFound : errnoToDosError(e), p);
  }
  Fd f(fd);
  auto abandon = [&](int e) {
    ::unlink(tmp.c_str());
    fail(errnoToDosError(e), p);
  };
  // The board's file keeps its owner where the door may give it (as root,
  // or the same user), and its mode (after the owner: a change of owner
  // clears the set-id bits); both before any line goes in.
  if (hadOld && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
    (void)::fchown(f.fd, old.st_uid, old.st_gid);
  if (hadOld && ::fchmod(f.fd, old.st_mode & 07777) != 0) abandon(errno);
  if (!writeAll(f.fd, bytes)) abandon(errno);
  temporaryFilled(tmp);
  if (::fsync(f.fd) != 0) abandon(errno);
  if (!f.close()) abandon(errno);
  if (::rename(tmp.c_str(), p.c_str()) != 0) abandon(errno);
  // Make the rename itself durable.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
}

void LinuxFiles::appendLine(std::string_view path, std::string_view line) {
  if (path.empty() || path.front() == '\0') fail(err::BadFileName, "");
  const std::string p = resolve(path);
  refuseForeignLink(p);
  refuseNonPlain(p);
  // Non-blocking: a FIFO put there after the test above must not hold the open.
  Fd f(::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (f.fd < 0) {
    // With O_CREAT a missing name can only be a missing directory.
    const int e = errno;
    fail(e == ENOENT ? err::PathNotFound : errnoToDosError(e), p);
  }
  requireRegular(f.fd, p);
  std::string bytes(line);
  bytes += "\r\n";
  if (!writeAll(f.fd, bytes)) fail(errnoToDosError(errno), p);
  if (!f.close()) fail(errnoToDosError(errno), p);
}

bool LinuxFiles::createExclusive(std::string_view path, std::string_view bytes) {
  if (path.empty() || path.front() == '\0') fail(err::BadFileName, "");
  const std::string p = resolve(path);
  Fd f(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
  if (f.fd < 0) {
    if (errno == EEXIST) return false;
    const int e = errno;
    fail(e == ENOENT ? err::PathNotFound : errnoToDosError(e), p);
  }
  // A half-written file would still lock others out; take it back.
  if (!writeAll(f.fd, bytes) || !f.close()) {
    const int e = errno;
    ::unlink(p.c_str());
    fail(errnoToDosError(e), p);
  }
  return true;
}

std::string LinuxFiles::readRecord(std::string_view path, int recordLength, int64_t record) const {
  if (path.empty() || path.front() == '\0') fail(err::BadFileName, "");
  if (record < 1 || record > kMaxRecord) fail(err::BadRecordNumber, std::string(path));
  if (recordLength < 1)
    throw DosError(err::IllegalFunctionCall, "Illegal Function Call: record length");
  const std::string p = resolve(path);
  // Non-blocking and plain files only: a FIFO or a device named as the
  // board's users file would otherwise hold the door for ever.
  Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (f.fd < 0) fail(openFailure(p, errno), p);
  requireRegular(f.fd, p);
  std::string out(static_cast<size_t>(recordLength), '\0');
  const off_t at = static_cast<off_t>((record - 1) * recordLength);
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n =
        ::pread(f.fd, out.data() + got, out.size() - got, at + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errnoToDosError(errno), p);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < out.size()) fail(err::InputPastEnd, p);
  return out;
}

// Bytes shorter than the record change only the record's first bytes; bytes
// longer than the record do not fit its field.
void LinuxFiles::writeRecord(std::string_view path, int recordLength, int64_t record,
                             std::string_view bytes) {
  if (path.empty() || path.front() == '\0') fail(err::BadFileName, "");
  if (record < 1 || record > kMaxRecord) fail(err::BadRecordNumber, std::string(path));
  if (recordLength < 1)
    throw DosError(err::IllegalFunctionCall, "Illegal Function Call: record length");
  if (bytes.size() > static_cast<size_t>(recordLength))
    throw DosError(50, "FIELD overflow: " + std::string(path));
  const std::string p = resolve(path);
  refuseForeignLink(p);
  Fd f(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (f.fd < 0) {
    const int e = errno;
    fail(e == ENOENT ? err::PathNotFound : errnoToDosError(e), p);
  }
  requireRegular(f.fd, p);
  const off_t at = static_cast<off_t>((record - 1) * recordLength);
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n =
        ::pwrite(f.fd, bytes.data() + put, bytes.size() - put, at + static_cast<off_t>(put));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errnoToDosError(errno), p);
    }
    if (n == 0) fail(err::DiskFull, p);
    put += static_cast<size_t>(n);
  }
  if (::fsync(f.fd) != 0) fail(errnoToDosError(errno), p);
  if (!f.close()) fail(errnoToDosError(errno), p);
}

bool LinuxFiles::remove(std::string_view path) {
  if (path.empty() || path.front() == '\0') return false;
  try {
    return ::unlink(resolve(path).c_str()) == 0;
  } catch (const DosError&) {
    return false;
  }
}

std::vector<std::string> LinuxFiles::list(std::string_view dir) const {
  const std::string p = resolve(dir.empty() ? std::string_view(".") : dir);
  DIR* d = ::opendir(p.c_str());
  if (!d) {
    const int e = errno;
    fail(e == ENOENT ? err::PathNotFound : errnoToDosError(e), p);
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    bool regular = e->d_type == DT_REG;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st {};
      regular = ::stat((p + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (regular) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

// ---------------------------------------------------------------- FaultFiles

void FaultFiles::check(std::string_view path) const {
  if (failWritesMatching.empty()) return;
  const std::string p = resolve(path);
  if (p.find(failWritesMatching) != std::string::npos)
    throw DosError(failNumber, std::string(messageOf(failNumber)) + ": " + p);
}

void FaultFiles::temporaryFilled(const std::string& tmpPath) const {
  if (onTemporaryFilled) onTemporaryFilled(tmpPath);
}

void FaultFiles::replaceText(std::string_view path, const std::vector<std::string>& lines) {
  check(path);
  LinuxFiles::replaceText(path, lines);
}

void FaultFiles::replaceBytes(std::string_view path, std::string_view bytes) {
  check(path);
  LinuxFiles::replaceBytes(path, bytes);
}

void FaultFiles::appendLine(std::string_view path, std::string_view line) {
  check(path);
  LinuxFiles::appendLine(path, line);
}

void FaultFiles::writeRecord(std::string_view path, int recordLength, int64_t record,
                             std::string_view bytes) {
  check(path);
  LinuxFiles::writeRecord(path, recordLength, record, bytes);
}

// ---------------------------------------------------------------- wildcards

// DEL's matching: the pattern and the name split at their last dot into a
// base and an extension, each matched on its own, so "*" alone (like "*.")
// matches only names without an extension and "*.*" matches every name.
// Linux names may be longer than 8.3; both parts are compared whole rather
// than cut to 8 and 3 characters, so "LONGNAME1.TXT" never matches
// "LONGNAME.TXT".
bool dosWildcardMatch(std::string_view pattern, std::string_view name) {
  const auto [pb, pe] = splitExt(pattern);
  const auto [nb, ne] = splitExt(name);
  return partMatch(pb, nb) && partMatch(pe, ne);
}

bool hasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

}  // namespace pc
