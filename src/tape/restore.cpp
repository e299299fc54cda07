// Restoring one member into a directory, and what may be restored at all.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "pc/workfiles.h"
#include "tape/describe.h"
#include "tape/reader.h"

namespace tape {
namespace {

// The door's files, its programs' and this library's: never a restore's name.
constexpr const char* kReserved[] = {pc::workfiles::kMarker,
                                     pc::workfiles::kLock,
                                     pc::workfiles::kTime,
                                     pc::workfiles::kVisitRecord,
                                     pc::workfiles::kModuleList,
                                     pc::workfiles::kTapePath,
                                     pc::workfiles::kActivityLog,
                                     pc::workfiles::kErrorLog,
                                     "MAINMENU.ANS",
                                     "MODULE1.EXE",
                                     "MODULE2.EXE",
                                     "MODULE3.EXE",
                                     "KVTAPE.DB",
                                     "KVTAPE.DB-WAL",
                                     "KVTAPE.DB-SHM",
                                     kReadyDir,
                                     "DOOR.SYS",
                                     "DOOR32.SYS",
                                     "PCBOARD.SYS",
                                     "USERS.SYS",
                                     "CALLINFO.BBS",
                                     "CHAIN.TXT",
                                     "SFDOORS.DAT",
                                     "USERINFO.DAT",
                                     "GTUSER.BBS"};

// Rounds up, so 1 byte reads as 1 MB and 1048577 bytes as 2 MB.
std::string megabytes(uint64_t bytes) {
  const uint64_t mb = (bytes + (1u << 20) - 1) >> 20;
  return std::to_string(mb) + " MB";
}

RestoreResult result(RestoreResult::Status st, std::string name, std::string reason) {
  RestoreResult r;
  r.status = st;
  r.name = std::move(name);
  r.reason = std::move(reason);
  return r;
}

// A file of that name, in any case, in dir.
bool nameTaken(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  // Both sides are folded, so "readme.txt" blocks "README.TXT"; the rename in putInPlace only
  // stops an exact match.
  const std::string want = foldName(name);
  bool found = false;
  while (dirent* e = ::readdir(d))
    if (foldName(e->d_name) == want) {
      found = true;
      break;
    }
  ::closedir(d);
  return found;
}

uint64_t freeBytes(const std::string& dir) {
  struct statvfs vs {};
  if (::statvfs(dir.c_str(), &vs) != 0) return UINT64_MAX;  // the write will tell
  return static_cast<uint64_t>(vs.f_bavail) * vs.f_frsize;
}

// Why `size` bytes may not be restored: over the sysop's limit or the free space.
std::string sizeReason(uint64_t size, const RestoreLimits& lim, uint64_t avail) {
  if (lim.maxBytes && size > lim.maxBytes)
    return "it is " + megabytes(size) + ", more than the limit of " + megabytes(lim.maxBytes);
  // With 100 MB available and 10 MB in reserve, a 95 MB member is refused and the text says 90 MB
  // free.
  if (size + lim.reserveBytes > avail)
    return "it is " + megabytes(size) + " and the disk has " +
           megabytes(avail > lim.reserveBytes ? avail - lim.reserveBytes : 0) + " free";
  return {};
}

uint64_t settingNumber(const char* name, const std::string& value, uint64_t fallback) {
  if (value.empty()) return fallback;
  const char* v = value.c_str();
  char* end = nullptr;
  // strtoull touches errno only on failure, so it is cleared first. It also takes "-5" and wraps
  // it to a huge number, hence the look at v[0]; *end turns down text such as "12MB".
  errno = 0;
  const unsigned long long n = std::strtoull(v, &end, 10);
  if (errno || *end || v[0] == '-') throw Error(std::string(name) + "=" + v + ": not a number");
  return n;
}

// The temporary file of one restore; removed unless kept.
class TempFile {
 public:
  // Made in the target directory, so the later rename stays within one file system. mkostemp
  // writes the chosen letters into path_ itself. The leading dot keeps it apart from restored
  // names, which unsafeNameReason does not let begin with one.
  explicit TempFile(const std::string& dir) : path_(dir + "/.kvtape-XXXXXX") {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
  }
  TempFile(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closing can report a write error held back until now. The descriptor is given up either way,
  // so the destructor does not close it again.
  bool close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
  }
  void keep() { kept_ = true; }

 private:
  std::string path_;
  int fd_ = -1;
  bool kept_ = false;
};

// Writes all n bytes at off, going on after a short write or a signal. Writing by offset lets
// extract leave holes for sparse files. A result of 0 counts as failure, or the loop might not
// end.
bool writeAll(int fd, const char* p, size_t n, int64_t off) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    off += w;
  }
  return true;
}

}  // namespace

// Gives the reason a name is refused, or an empty string. Indexing, precheck and collectReady all
// use it, so a member left out of the catalogue for its name could not be restored either.
std::string unsafeNameReason(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return "it has no name";
  if (name.size() > 255) return "its name is too long";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return "its name holds a control character";
    if (ch == '/' || ch == '\\' || ch == ':') return "its name is a path";
    if (ch == '*' || ch == '?') return "its name is a wildcard";
    if (ch == ',' || ch == '"') return "its name cannot be listed in FILES";
  }
  if (name.front() == '.') return "its name is a hidden file's";
  if (name.front() == ' ' || name.back() == ' ') return "its name begins or ends with a blank";
  // Folding makes "door.sys" match "DOOR.SYS"; entries of kReserved have to be in capitals for
  // this.
  const std::string folded = foldName(name);
  for (const char* r : kReserved)
    if (folded == r) return "its name is one of the door's own files";
  // Seven letters, one character and four more make 12, as in "DORINFO1.DEF".
  if (folded.size() == 12 && folded.rfind("DORINFO", 0) == 0 && folded.substr(8) == ".DEF")
    return "its name is one of the door's own files";
  return {};
}

VolumeRef parseVolumeArg(std::string_view arg) {
  VolumeRef ref;
  const size_t at = arg.rfind('@');
  if (at != std::string_view::npos && at + 1 < arg.size() &&
      arg.find_first_not_of("0123456789", at + 1) == std::string_view::npos &&
      arg.size() - at <= 6) {
    ref.path = std::string(arg.substr(0, at));
    ref.tapeFile = std::stoi(std::string(arg.substr(at + 1)));
    return ref;
  }
  ref.path = std::string(arg);
  struct stat st {};
  if (::stat(ref.path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) ref.tapeFile = 0;
  return ref;
}

std::string volumeArg(const VolumeRef& ref) {
  return ref.isTape() ? ref.path + "@" + std::to_string(ref.tapeFile) : ref.path;
}

bool online(const VolumeRef& ref) {
  if (!ref.isTape()) {
    struct stat st {};
    return ::stat(ref.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(ref.path.c_str(), R_OK) == 0;
  }
  try {
    openTape(ref.path);
    return true;
  } catch (const Error&) {
    return false;
  }
}

RestoreLimits limitsFrom(const pc::Settings& settings) {
  RestoreLimits lim;
  // The setting is in megabytes: "100" becomes 104857600 bytes. Left empty it gives 0, no limit,
  // while the ratio keeps the default of RestoreLimits.
  lim.maxBytes = settingNumber("KVTAPE_MAX_MB", settings.tapeMaxMb, 0) << 20;
  lim.bombRatio = settingNumber("KVTAPE_MAX_RATIO", settings.tapeMaxRatio, lim.bombRatio);
  return lim;
}

namespace {

using S = RestoreResult::Status;

// What stops a request before the volume is read, if anything; else the
// name it is restored as and the free space it has.
std::optional<RestoreResult> precheck(const RestoreRequest& req, const RestoreLimits& lim,
                                      std::string& name, uint64_t& avail) {
  // rfind gives npos for a path without a slash, and npos + 1 is 0, so the whole path is the name.
  const std::string base = req.memberPath.substr(req.memberPath.rfind('/') + 1);
  name = base;
  if (std::string why = unsafePathReason(req.memberPath); !why.empty())
    return result(S::Refused, base, why);
  // The member's own name must pass even when asName replaces it, so renaming does not bring out a
  // refused member.
  if (std::string why = unsafeNameReason(base); !why.empty()) return result(S::Refused, base, why);
  if (!req.asName.empty()) name = req.asName;
  if (std::string why = unsafeNameReason(name); !why.empty()) return result(S::Refused, name, why);
  if (nameTaken(req.dir, name))
    return result(S::Exists, name, "a file named " + name + " is there already");
  avail = freeBytes(req.dir);
  // A negative expectSize means the size is not known, and the check is left to extract.
  if (req.expectSize >= 0)
    if (std::string why = sizeReason(static_cast<uint64_t>(req.expectSize), lim, avail);
        !why.empty())
      return result(S::Refused, name, why);
  return std::nullopt;
}

// Renames a whole temporary file into place, never over another file.
RestoreResult putInPlace(TempFile& tmp, const std::string& dir, const std::string& name,
                         uint64_t bytes) {
  // Closed before the rename, so a late write error is seen while the file still has its temporary
  // name.
  if (!tmp.close())
    return result(S::Refused, name, std::string("writing it: ") + std::strerror(errno));
  const std::string target = dir + "/" + name;
  // The kernel tests and renames in one step, so a file that appeared since precheck is not
  // overwritten.
  if (::renameat2(AT_FDCWD, tmp.path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    return result(errno == EEXIST ? S::Exists : S::Refused, name,
                  errno == EEXIST ? "a file named " + name + " is there already"
                                  : target + ": " + std::strerror(errno));
  tmp.keep();
  RestoreResult ok = result(S::Restored, name, "");
  ok.bytes = bytes;
  return ok;
}

// The current entry's data into req.dir as `name`. Leaves `rc` and `e` at
// the next header, read before the file is taken as whole (a gzip stream's
// check at its end, the archive's end), or at the read error.
RestoreResult extract(VolumeReader& r, archive_entry*& e, int& rc, const RestoreRequest& req,
                      const std::string& name, uint64_t avail, const RestoreLimits& lim,
                      const Progress& progress) {
  archive* a = r.get();
  // Passes over the rest of this member and hands the result on. The result is built before the
  // call, so texts made from e or errno are formed before the next header changes them.
  auto next = [&](RestoreResult res) {
    rc = archive_read_next_header(a, &e);
    return res;
  };
  // Setting rc to fatal makes restoreMembers fail the requests still waiting, as it does after a
  // bad header.
  auto unreadable = [&] {
    rc = ARCHIVE_FATAL;
    return result(S::Damaged, name, "the volume does not read: " + r.error());
  };
  if (archive_entry_filetype(e) != AE_IFREG || archive_entry_hardlink(e))
    return next(result(S::Refused, name, "it is " + entryKind(e)));
  // Copied now, because e describes the next entry by the time the file is finished.
  const time_t mtime = archive_entry_mtime(e);
  const long mtimeNs = archive_entry_mtime_nsec(e);
  const bool sized = archive_entry_size_is_set(e);
  const int64_t size = sized ? archive_entry_size(e) : -1;
  if (sized) {
    if (req.expectSize >= 0 && size != req.expectSize)
      return next(result(S::WrongVolume, name,
                         "its size is not the catalogue's: the volume changed (index it again)"));
    if (std::string why = sizeReason(static_cast<uint64_t>(size), lim, avail); !why.empty())
      return next(result(S::Refused, name, why));
  }

  TempFile tmp(req.dir);
  if (tmp.fd() < 0) return next(result(S::Refused, name, req.dir + ": " + std::strerror(errno)));
  // Gives 0 rather than wrapping when less than the reserve is free. With 100 MB available, 10 MB
  // in reserve and a 50 MB limit, cap is 50 MB; without a limit it is 90 MB.
  const uint64_t room = avail - std::min(avail, lim.reserveBytes);
  const uint64_t cap = lim.maxBytes ? std::min(lim.maxBytes, room) : room;
  const uint64_t rawStart = r.position();
  uint64_t end = 0;
  uint64_t written = 0;
  for (;;) {
    const void* buf = nullptr;
    size_t len = 0;
    la_int64_t off = 0;
    const int drc = archive_read_data_block(a, &buf, &len, &off);
    if (drc == ARCHIVE_EOF) break;
    // A warning here is a bad check sum (a zip member's CRC): the data is wrong.
    if (drc != ARCHIVE_OK) return unreadable();
    // The end of this block in the file. Holes count toward it and so toward the size and cap, but
    // not toward written, which adds up real data.
    const uint64_t to = static_cast<uint64_t>(off) + len;
    if (sized && to > static_cast<uint64_t>(size))
      return next(result(S::Stopped, name, "it holds more data than its size says"));
    if (to > cap)
      return next(result(S::Stopped, name,
                         lim.maxBytes && to > lim.maxBytes
                             ? "it grew past the limit of " + megabytes(lim.maxBytes)
                             : std::string("the disk is full")));
    // The 1 prevents a division by zero when libarchive serves data it had read already. With
    // bombRatio at 100, 150 MB out of 1 MB read gives 149 in whole numbers and stops, once written
    // has passed bombFloor.
    const uint64_t raw = r.position() - rawStart + 1;
    written += len;
    if (written > lim.bombFloor && written / raw > lim.bombRatio)
      return next(result(
          S::Stopped, name,
          "it expands more than " + std::to_string(lim.bombRatio) + " times (a compression bomb)"));
    if (!writeAll(tmp.fd(), static_cast<const char*>(buf), len, off))
      return next(result(errno == ENOSPC ? S::Stopped : S::Refused, name,
                         std::string("writing it: ") + std::strerror(errno)));
    end = std::max(end, to);
    if (progress) progress(end, sized ? static_cast<uint64_t>(size) : 0);
  }
  // From here on rc and e already stand at the next header, so the returns below must not go
  // through next, which would pass over a member.
  rc = archive_read_next_header(a, &e);
  if (rc < ARCHIVE_WARN) return unreadable();
  // If the last block ended at 600 and the size is 1000, the file is extended to 1000 and the gap
  // reads as zeros.
  if (sized && end < static_cast<uint64_t>(size)) {
    // Sparse files end in a hole.
    if (::ftruncate(tmp.fd(), size) != 0)
      return result(S::Refused, name, std::string("writing it: ") + std::strerror(errno));
    end = static_cast<uint64_t>(size);
  }
  // The access time is left alone. mkostemp made the file readable by its owner only, so the mode
  // is widened; neither call's failure stops the restore.
  struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, mtimeNs}};
  ::futimens(tmp.fd(), times);
  ::fchmod(tmp.fd(), 0644);
  return putInPlace(tmp, req.dir, name, end);
}

// A second request for a member already restored: a copy of that file.
RestoreResult copyOf(const std::string& from, const RestoreRequest& req, const std::string& name) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return result(S::Refused, name, from + ": " + std::strerror(errno));
  TempFile tmp(req.dir);
  std::vector<char> buf(1 << 20);
  uint64_t bytes = 0;
  bool ok = tmp.fd() >= 0;
  for (ssize_t n; ok && (n = ::read(in, buf.data(), buf.size())) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 &&
         writeAll(tmp.fd(), buf.data(), static_cast<size_t>(n), static_cast<int64_t>(bytes));
    bytes += n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  struct stat st {};
  if (ok && ::fstat(in, &st) == 0) {
    struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::futimens(tmp.fd(), times);
    ::fchmod(tmp.fd(), 0644);
  }
  ::close(in);
  if (!ok) return result(S::Refused, name, std::string("writing it: ") + std::strerror(errno));
  return putInPlace(tmp, req.dir, name, bytes);
}

}  // namespace

// Serves all requests in one pass over the volume, which matters on a tape. Results stand at the
// index of their request. The requests must name the same volume, because only the first one that
// passes precheck supplies the path and fingerprint.
std::vector<RestoreResult> restoreMembers(const std::vector<RestoreRequest>& reqs,
                                          const RestoreLimits& lim, const Progress& progress) {
  std::vector<RestoreResult> out(reqs.size());
  struct Pending {
    size_t i;
    std::string name;
    uint64_t avail;
  };
  std::vector<Pending> pending;
  for (size_t i = 0; i < reqs.size(); ++i) {
    Pending p{i, {}, 0};
    if (auto stop = precheck(reqs[i], lim, p.name, p.avail))
      out[i] = *stop;
    else
      pending.push_back(std::move(p));
  }
  auto failAll = [&](S st, const std::string& why) {
    for (const auto& p : pending) out[p.i] = result(st, p.name, why);
  };
  if (pending.empty()) return out;
  const RestoreRequest& first = reqs[pending.front().i];
  std::unique_ptr<VolumeReader> r;
  try {
    // Failing here means the volume could not be opened or positioned, so it is reported as
    // offline; a failure in open() below means it was reached but is wrong or unreadable.
    r = std::make_unique<VolumeReader>(first.ref);
  } catch (const Error& e) {
    failAll(S::Offline, e.what());
    return out;
  }
  try {
    r->open(first.fingerprint);
  } catch (const Error& e) {
    failAll(r->wrongVolume() ? S::WrongVolume : S::Damaged, e.what());
    return out;
  }
  archive_entry* e = nullptr;
  int rc = archive_read_next_header(r->get(), &e);
  // Stops as soon as the last request is answered, without reading the rest of the volume.
  while (!pending.empty()) {
    if (rc == ARCHIVE_EOF) {
      for (const auto& p : pending)
        out[p.i] =
            result(S::NotFound, p.name, "the volume holds no " + reqs[p.i].memberPath + " now");
      break;
    }
    if (rc < ARCHIVE_WARN) {
      failAll(r->wrongVolume() ? S::WrongVolume : S::Damaged,
              "the volume does not read: " + r->error());
      break;
    }
    const std::string path = entryPath(e);
    auto it = std::find_if(pending.begin(), pending.end(),
                           [&](const Pending& p) { return reqs[p.i].memberPath == path; });
    if (it == pending.end()) {
      rc = archive_read_next_header(r->get(), &e);
      continue;
    }
    const Pending p = *it;
    pending.erase(it);
    // extract moves rc and e on itself, so the loop must not read another header here; path was
    // copied above and still names the member just handled.
    out[p.i] = extract(*r, e, rc, reqs[p.i], p.name, p.avail, lim, progress);
    // The same member asked for again: a copy, or the same answer.
    for (auto jt = pending.begin(); jt != pending.end();) {
      if (reqs[jt->i].memberPath != path) {
        ++jt;
        continue;
      }
      // Copied from disk because the pass is already beyond the member's data. A later member of
      // the same path finds no request left, so the first one wins, as in the index.
      out[jt->i] = out[p.i].ok() ? copyOf(reqs[p.i].dir + "/" + p.name, reqs[jt->i], jt->name)
                                 : result(out[p.i].status, jt->name, out[p.i].reason);
      jt = pending.erase(jt);
    }
  }
  return out;
}

RestoreResult restoreMember(const RestoreRequest& req, const RestoreLimits& lim,
                            const Progress& progress) {
  return restoreMembers({req}, lim, progress).front();
}

RestoreRequest requestFor(const Volume& v, const Member& m, const std::string& dir) {
  // asName is left empty, so the member keeps its own name unless the caller sets one.
  RestoreRequest req;
  req.ref = v.ref;
  req.fingerprint = v.fingerprint;
  req.memberPath = m.path;
  req.expectSize = m.size;
  req.dir = dir;
  return req;
}

std::string readyFile(const std::string& doorDir, int64_t requestId) {
  return doorDir + "/" + kReadyDir + "/" + std::to_string(requestId);
}

RestoreResult collectReady(Catalogue& cat, const Request& r, const std::string& doorDir) {
  using S = RestoreResult::Status;
  if (std::string why = unsafeNameReason(r.name); !why.empty())
    return result(S::Refused, r.name, why);
  if (nameTaken(doorDir, r.name))
    return result(S::Exists, r.name, "a file named " + r.name + " is there already");
  const std::string from = readyFile(doorDir, r.id);
  const std::string to = doorDir + "/" + r.name;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST)
      return result(S::Exists, r.name, "a file named " + r.name + " is there already");
    return result(S::NotFound, r.name, from + ": " + std::strerror(errno));
  }
  struct stat st {};
  RestoreResult ok = result(S::Restored, r.name, "");
  if (::stat(to.c_str(), &st) == 0) ok.bytes = static_cast<uint64_t>(st.st_size);
  // Only reached after the move, so a refused or failed one leaves the request unmarked.
  cat.markCollected(r.id);
  return ok;
}

}  // namespace tape
