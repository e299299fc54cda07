// Inside the library: libarchive reading one volume, from a file or a tape
// file, with the volume's fingerprint taken from its first bytes.
#pragma once
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tape/tape.h"
#include "tape/tapedrive.h"

namespace tape {

inline constexpr size_t kFingerprintBytes = 64 * 1024;

// What an entry that is not a plain file is ("a symbolic link" ...).
std::string entryKind(archive_entry* e);
// The entry's path in the volume, without leading "./".
std::string entryPath(archive_entry* e);
// Why a path in a volume may not be taken out of it, empty when it may.
std::string unsafePathReason(std::string_view path);

// FNV-1a over the bytes, with their count: "<count>:<16 hex digits>".
std::string fingerprintOf(const unsigned char* p, size_t n);

class VolumeReader {
 public:
  // Opens the file or positions the tape; Error when the volume is not there.
  explicit VolumeReader(const VolumeRef& ref);
  VolumeReader(const VolumeReader&) = delete;
  ~VolumeReader();

  // Starts libarchive on it. With `expect` set, a volume whose fingerprint
  // differs reads as an archive error and wrongVolume() is true.
  // Throws Error when libarchive cannot start (not an archive).
  void open(const std::string& expect = {});
  archive* get() const { return a_; }
  // The libarchive error text, or a fallback.
  std::string error() const;

  const std::string& fingerprint() const { return fingerprint_; }
  bool wrongVolume() const { return wrong_; }
  uint64_t position() const { return pos_; }  // raw bytes read or passed
  uint64_t size() const { return size_; }     // of a file volume; 0 for a tape

 private:
  static la_ssize_t readCb(archive*, void* self, const void** buf);
  static la_int64_t skipCb(archive*, void* self, la_int64_t n);
  static la_int64_t seekCb(archive*, void* self, la_int64_t off, int whence);
  la_ssize_t readMore(const void** buf);

  VolumeRef ref_;
  int fd_ = -1;                      // a file volume
  std::unique_ptr<TapeDrive> tape_;  // a tape volume
  archive* a_ = nullptr;
  std::vector<unsigned char> buf_;
  std::string expect_;
  std::string fingerprint_;
  bool first_ = true;
  bool wrong_ = false;
  bool noFile_ = false;
  uint64_t pos_ = 0;
  uint64_t size_ = 0;
};

}  // namespace tape
