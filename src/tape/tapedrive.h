// A tape drive as the volume reader uses it: rewind, skip forward over
// filemarks, read the blocks of one tape file. The Linux st driver does it
// with MTIOCTOP on a non-rewinding device (/dev/nst0); a tape image file
// stands in for a drive where there is none (tests, a sysop trying the
// service without one).
//
// The tape image is the SIMH magnetic-tape format: each block is a 32-bit
// little-endian length, the data, the same length again; a length of 0 is
// a filemark, 0xFFFFFFFF the end of the medium. A tape written with
// `tar -b 20 -cf /dev/nst0 ...` twice holds two tape files; an image of it
// holds two runs of blocks, each ended by a filemark.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>

namespace tape {

class TapeDrive {
 public:
  virtual ~TapeDrive() = default;
  // MTREW, then MTFSF n: the next read() gives the first block of tape file n.
  virtual void position(int tapeFile) = 0;
  // One block (or what fits in n bytes); 0 at the filemark that ends the
  // tape file, or at the end of the medium; -1 with errno on an error.
  virtual ssize_t read(void* buf, size_t n) = 0;
};

// A character device is a tape drive; a regular file is a tape image.
// Throws tape::Error when it cannot be opened (no tape in the drive included).
std::unique_ptr<TapeDrive> openTape(const std::string& path);

// The largest block read from a drive in variable-block mode.
inline constexpr size_t kTapeBlockMax = 1 << 20;

}  // namespace tape
