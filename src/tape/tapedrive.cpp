/*
 * Reads the blocks of one tape file, from a drive behind the Linux st driver or from a tape image
 * in a regular file. openTape looks at what kind of file the path is and returns the matching
 * drive, which then owns the descriptor. A caller positions first, then reads block by block until
 * 0. In an image both steps share one file offset, which position leaves on the length word that
 * read expects.
 */
#include "tape/tapedrive.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tape/tape.h"

namespace tape {
namespace {

std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The st driver: the positioning calls go to the drive.
class StDrive : public TapeDrive {
 public:
  StDrive(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void position(int tapeFile) override {
    // Rewinding first makes the skip count from the start of the tape, wherever the last read
    // stopped.
    op(MTREW, 1);
    if (tapeFile > 0) op(MTFSF, tapeFile);
  }
  ssize_t read(void* buf, size_t n) override {
    ssize_t r;
    do r = ::read(fd_.get(), buf, n);
    while (r < 0 && errno == EINTR);
    return r;
  }

 private:
  void op(short what, int count) {
    struct mtop mt {};
    mt.mt_op = what;
    mt.mt_count = count;
    if (::ioctl(fd_.get(), MTIOCTOP, &mt) != 0)
      throw Error(sysError(path_ + (what == MTREW ? ": rewind" : ": skip to tape file")));
  }
  Fd fd_;
  std::string path_;
};

// The SIMH tape image (tapedrive.h).
class ImageDrive : public TapeDrive {
 public:
  ImageDrive(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void position(int tapeFile) override {
    if (::lseek(fd_.get(), 0, SEEK_SET) != 0) throw Error(sysError(path_));
    atEnd_ = false;
    // Filemarks are counted, not blocks: for tape file 1 the blocks of tape file 0 are passed
    // over, the first zero length brings marks to 1, and the offset rests on the length word after
    // it. For tape file 0 the loop does not run.
    for (int marks = 0; marks < tapeFile;) {
      uint32_t len = 0;
      if (!readLength(len) || len == kEndOfMedium)
        throw Error(path_ + ": the tape has no tape file " + std::to_string(tapeFile));
      if (len == 0) {
        ++marks;
        continue;
      }
      // The 4 takes in the trailing length, which is not compared here. A seek past the end of the
      // file succeeds, so a cut-off image shows at the next readLength.
      if (::lseek(fd_.get(), static_cast<off_t>(len) + 4, SEEK_CUR) < 0)
        throw Error(sysError(path_));
    }
  }
  ssize_t read(void* buf, size_t n) override {
    if (atEnd_) return 0;
    uint32_t len = 0;
    if (!readLength(len)) return bad();
    if (len == 0 || len == kEndOfMedium) {
      atEnd_ = true;  // the next read stays at the filemark, as a drive's does
      return 0;
    }
    // A drive gives a block that does not fit as an error; so does this.
    if (len > n) {
      errno = ENOMEM;
      return -1;
    }
    if (!readAll(buf, len)) return bad();
    uint32_t trailer = 0;
    if (!readLength(trailer) || trailer != len) return bad();
    return static_cast<ssize_t>(len);
  }

 private:
  static constexpr uint32_t kEndOfMedium = 0xFFFFFFFFu;
  ssize_t bad() {
    errno = EIO;
    return -1;
  }
  bool readAll(void* buf, size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
      const ssize_t r = ::read(fd_.get(), p, n);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  bool readLength(uint32_t& len) {
    unsigned char b[4];
    if (!readAll(b, 4)) return false;
    // Bytes 00 28 00 00 give 0x2800, a block of 10240. The top byte is made unsigned first, as
    // 0x80 or more shifted by 24 does not fit an int.
    len = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
  }
  Fd fd_;
  std::string path_;
  bool atEnd_ = false;
};

}  // namespace

std::unique_ptr<TapeDrive> openTape(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error(sysError(path));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The text is made before close, which may change errno.
    const std::string msg = sysError(path);
    ::close(fd);
    throw Error(msg);
  }
  if (S_ISCHR(st.st_mode)) {
    struct mtget status {};
    if (::ioctl(fd, MTIOCGET, &status) != 0) {
      const std::string msg = sysError(path + ": not a tape drive");
      ::close(fd);
      throw Error(msg);
    }
    if (!GMT_ONLINE(status.mt_gstat)) {
      ::close(fd);
      throw Error(path + ": no tape in the drive");
    }
    return std::make_unique<StDrive>(fd, path);
  }
  if (S_ISREG(st.st_mode)) return std::make_unique<ImageDrive>(fd, path);
  ::close(fd);
  throw Error(path + ": neither a tape drive nor a tape image");
}

}  // namespace tape
