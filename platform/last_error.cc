// The thread-local last error and the errno translation table.
#include "platform/last_error.h"

#include <cerrno>

namespace platform {
namespace {

// Per-thread storage, so a failure on one thread never overwrites another thread's code; each
// thread starts at kErrorSuccess.
thread_local uint32_t t_last_error = kErrorSuccess;

}  // namespace

uint32_t GetLastError() { return t_last_error; }

void SetLastError(uint32_t code) { t_last_error = code; }

// Several errno values fold into one code, so the mapping cannot be reversed; for example, EACCES,
// EPERM and EISDIR all give kErrorAccessDenied.
uint32_t ErrnoToWindowsError(int error) {
  switch (error) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EEXIST: return kErrorFileExists;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EFBIG: return kErrorFileTooLarge;
    case ENAMETOOLONG: return kErrorFilenameExcedRange;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EROFS: return kErrorWriteProtect;
    case EXDEV: return kErrorNotSameDevice;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case EWOULDBLOCK: return kErrorLockViolation;
    case EIO: return kErrorIoDevice;
    case ELOOP: return kErrorCantResolveFilename;
    case ENOSYS:
    case EOPNOTSUPP: return kErrorNotSupported;
    case EPIPE: return kErrorBrokenPipe;
    case ETIMEDOUT: return kErrorTimeout;
    case ESPIPE: return kErrorNegativeSeek;
    case ERANGE: return kErrorInsufficientBuffer;
    // Any errno value not listed here, negative ones included, falls back to kErrorGenFailure.
    default: return kErrorGenFailure;
  }
}

// Stores the translated code and returns it, so a failure path can set and report the error in one
// step; for example, ENOENT stores and returns kErrorFileNotFound (2).
uint32_t SetLastErrorFromErrno(int error) {
  t_last_error = ErrnoToWindowsError(error);
  return t_last_error;
}

}  // namespace platform
