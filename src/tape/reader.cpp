/*
 * Feeds one volume's raw bytes to libarchive, from a plain file or a tape drive, and identifies
 * the volume by a hash of its start. The constructor gets hold of the source, open() starts
 * libarchive, and from then on libarchive pulls data through readCb, which wraps readMore. A file
 * is fingerprinted in the constructor and compared in open(); a tape is fingerprinted in the first
 * readMore, so a mismatch there comes back through libarchive as a read error. The flags wrong_
 * and noFile_ carry the cause from readMore to the error text.
 */
#include "tape/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tape {
namespace {
constexpr size_t kReadBlock = 1 << 20;
}

std::string entryKind(archive_entry* e) {
  if (archive_entry_hardlink(e)) return "a hard link";
  switch (archive_entry_filetype(e)) {
    case AE_IFLNK: return "a symbolic link";
    case AE_IFCHR:
    case AE_IFBLK: return "a device";
    case AE_IFIFO: return "a FIFO";
    case AE_IFDIR: return "a directory";
    default: return "not a plain file";
  }
}

std::string entryPath(archive_entry* e) {
  const char* p = archive_entry_pathname_utf8(e);
  // The UTF-8 form is null when the name cannot be converted; the stored bytes are used then.
  // Indexing and restoring both take paths from here, so they compare equal.
  if (!p) p = archive_entry_pathname(e);
  std::string path = p ? p : "";
  while (path.rfind("./", 0) == 0) path.erase(0, 2);
  return path;
}

std::string unsafePathReason(std::string_view path) {
  if (path.empty()) return "it has no name";
  if (path.front() == '/') return "its path is absolute";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    // Whole components are compared: "a/../b" is refused, "a..b" is not.
    if (path.substr(start, slash - start) == "..") return "its path leaves the volume (..)";
    start = slash + 1;
  }
  return {};
}

std::string fingerprintOf(const unsigned char* p, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  // Room for sixteen digits and the closing zero. No bytes at all give "0:cbf29ce484222325".
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::to_string(n).append(":").append(hex);
}

VolumeReader::VolumeReader(const VolumeRef& ref) : ref_(ref) {
  if (ref.isTape()) {
    tape_ = openTape(ref.path);
    tape_->position(ref.tapeFile);
    // A read may start just short of kFingerprintBytes and still bring a full block, hence the
    // sum.
    buf_.resize(kFingerprintBytes + kTapeBlockMax);
    return;
  }
  fd_ = ::open(ref.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw Error(ref.path + ": " + std::strerror(errno));
  struct stat st {};
  // A destructor does not run when its constructor throws, so the descriptor is closed by hand
  // here and below.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw Error(ref.path + ": not a plain file (a tape drive is named PATH@N)");
  }
  size_ = static_cast<uint64_t>(st.st_size);
  buf_.resize(kReadBlock);
  ssize_t n;
  // pread leaves the file offset at 0, so libarchive still gets these bytes from its first read.
  do n = ::pread(fd_, buf_.data(), kFingerprintBytes, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    const std::string msg = ref.path + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    throw Error(msg);
  }
  fingerprint_ = fingerprintOf(buf_.data(), static_cast<size_t>(n));
  first_ = false;
}

VolumeReader::~VolumeReader() {
  if (a_) archive_read_free(a_);
  if (fd_ >= 0) ::close(fd_);
}

void VolumeReader::open(const std::string& expect) {
  expect_ = expect;
  if (!tape_ && !expect.empty() && fingerprint_ != expect) {
    wrong_ = true;
    throw Error(volumeArg(ref_) + ": " + error());
  }
  a_ = archive_read_new();
  if (!a_) throw Error("out of memory");
  archive_read_support_filter_all(a_);
  archive_read_support_format_all(a_);
  archive_read_set_callback_data(a_, this);
  archive_read_set_read_callback(a_, readCb);
  if (fd_ >= 0) {
    // A file can be skipped over and seeked in: zip's central directory,
    // 7-Zip's header at the end, and tar members passed without reading.
    archive_read_set_skip_callback(a_, skipCb);
    archive_read_set_seek_callback(a_, seekCb);
  }
  if (archive_read_open1(a_) != ARCHIVE_OK) throw Error(volumeArg(ref_) + ": " + error());
}

std::string VolumeReader::error() const {
  // Comes first, because a_ is still null when open() rejects a file volume.
  if (wrong_) return "this is not the volume that was indexed";
  const char* e = a_ ? archive_error_string(a_) : nullptr;
  return e ? e : "the archive does not read";
}

la_ssize_t VolumeReader::readCb(archive* a, void* self, const void** buf) {
  auto* r = static_cast<VolumeReader*>(self);
  const la_ssize_t n = r->readMore(buf);
  if (n < 0) {
    if (r->wrong_)
      archive_set_error(a, EINVAL, "this is not the volume that was indexed");
    else if (r->noFile_)
      archive_set_error(a, ENOENT, "%s: the tape has no tape file %d", r->ref_.path.c_str(),
                        r->ref_.tapeFile);
    else
      archive_set_error(a, errno, "%s: %s", r->ref_.path.c_str(), std::strerror(errno));
  }
  return n;
}

la_ssize_t VolumeReader::readMore(const void** buf) {
  unsigned char* p = buf_.data();
  size_t got = 0;
  if (tape_) {
    // The first call gathers blocks up to the fingerprint's length; after
    // that a call is one block, as the drive gives them.
    const size_t want = first_ ? kFingerprintBytes : 1;
    // With 10240-byte blocks the first call reads seven, 71680 bytes; all go to libarchive, but
    // only 65536 are hashed.
    while (got < want) {
      const ssize_t n = tape_->read(p + got, kTapeBlockMax);
      if (n < 0) return -1;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (first_ && got == 0) {
      // A filemark (or the end of the tape) where the tape file should be.
      noFile_ = true;
      return -1;
    }
  } else {
    ssize_t n;
    do n = ::read(fd_, p, buf_.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    got = static_cast<size_t>(n);
  }
  if (first_) {
    first_ = false;
    fingerprint_ = fingerprintOf(p, std::min(got, kFingerprintBytes));
    if (!expect_.empty() && fingerprint_ != expect_) {
      wrong_ = true;
      return -1;
    }
  }
  pos_ += got;
  *buf = p;
  // The data stays in buf_ and is overwritten by the next call; 0 bytes tell libarchive that the
  // input has ended.
  return static_cast<la_ssize_t>(got);
}

la_int64_t VolumeReader::skipCb(archive*, void* self, la_int64_t n) {
  auto* r = static_cast<VolumeReader*>(self);
  const off_t to = ::lseek(r->fd_, n, SEEK_CUR);
  // 0 means nothing was skipped, and libarchive then reads through the data instead.
  if (to < 0) return 0;
  r->pos_ = static_cast<uint64_t>(to);
  return n;
}

la_int64_t VolumeReader::seekCb(archive*, void* self, la_int64_t off, int whence) {
  auto* r = static_cast<VolumeReader*>(self);
  const off_t to = ::lseek(r->fd_, off, whence);
  if (to < 0) return ARCHIVE_FATAL;
  r->pos_ = static_cast<uint64_t>(to);
  return to;
}

}  // namespace tape
