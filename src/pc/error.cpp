/*
 * A single switch folds errno values into the fewer BASIC error numbers.
 */
#include "pc/error.h"

#include <cerrno>

namespace pc {

int16_t errnoToDosError(int e) {
  switch (e) {
    // ENOENT can also mean a missing directory; callers that must tell them apart test before
    // calling.
    case ENOENT: return err::FileNotFound;
    case ENOTDIR: return err::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return err::PermissionDenied;
    // A quota or size limit counts as a full disk: EDQUOT gives 61.
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return err::DiskFull;
    case EEXIST:
    case ENOTEMPTY: return err::FileAlreadyExists;
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
    case ELOOP: return err::PathFileAccessError;
    case ENAMETOOLONG:
    case EINVAL: return err::BadFileName;
    case EBADF: return err::BadFileNumber;
    case EIO: return err::DeviceIoError;
    case ETIMEDOUT: return err::DeviceTimeout;
    case ENXIO:
    case ENODEV: return err::DeviceUnavailable;
    case ENOMEM: return err::OutOfMemory;
    case EMFILE:
    case ENFILE: return 67;  // BASIC's "Too many files"
    // Unlisted values, even 0, still give an error number.
    default: return err::PathFileAccessError;
  }
}

}  // namespace pc
