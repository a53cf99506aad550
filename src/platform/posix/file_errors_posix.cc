#include "platform/posix/file_errors_posix.h"

#include <cerrno>
#include <cstring>

namespace eventsync {
namespace {

using enum ErrorCode;

// How the operating system's refusals become the program's error codes, read
// as ErrorCodeIn (file_errors.h) reads every such table.
constexpr ErrorRow<int> kErrorTable[] = {
    // The storage device itself.
    {kAny, EROFS, kPermissionDenied},      // write-protected medium
    {kAny, ENOMEDIUM, kDiskNotReady},      // drive not ready
    {kAny, EMEDIUMTYPE, kDiskMediaError},  // unrecognised medium
    {kAny, ENXIO, kDeviceUnavailable},     // no such unit
    {kAny, ENODEV, kDeviceUnavailable},
    {kAny, EIO, kDeviceIoError},  // any other device failure
    // The way to the file server of the shared files: a server that has gone
    // or does not answer, a handle it no longer knows. They are the device's
    // failures too, and may pass.
    {kAnyShared, ESTALE, kDeviceIoError},
    {kAnyShared, ENOTCONN, kDeviceIoError},  // a FUSE client whose server has gone
    {kAnyShared, ETIMEDOUT, kDeviceIoError},
    {kAnyShared, EHOSTDOWN, kDeviceIoError},
    {kAnyShared, EHOSTUNREACH, kDeviceIoError},
    {kAnyShared, ENETDOWN, kDeviceIoError},
    {kAnyShared, ENETUNREACH, kDeviceIoError},
    {kAnyShared, ENETRESET, kDeviceIoError},
    {kAnyShared, ECONNABORTED, kDeviceIoError},
    {kAnyShared, ECONNRESET, kDeviceIoError},
    {kAnyShared, ECONNREFUSED, kDeviceIoError},
    {kAnyShared, EREMOTEIO, kDeviceIoError},
    {kAnyShared, ENOLINK, kDeviceIoError},
    {kAnyShared, ECOMM, kDeviceIoError},
    // Another program's lock or sharing mode stands in the way.
    {kAny, EAGAIN, kPermissionDenied},
    {kAny, ETXTBSY, kPermissionDenied},
    {kAny, EBUSY, kPermissionDenied},
    // PCBOARD.DAT.
    {FileOperation::kOpenConfiguration, ENOENT, kFileNotFound},
    {FileOperation::kOpenConfiguration, ENOTDIR, kPathNotFound},
    {FileOperation::kOpenConfiguration, EACCES, kPathFileAccessError},
    {FileOperation::kOpenConfiguration, EPERM, kPathFileAccessError},
    // The node flag file.
    {FileOperation::kOpenShared, ENOENT, kPathNotFound},  // a directory on the way is missing
    {FileOperation::kOpenShared, ENOTDIR, kPathNotFound},
    {FileOperation::kOpenShared, ELOOP,
     kPathFileAccessError},  // a link in the file's place is not followed
    {FileOperation::kOpenShared, ENAMETOOLONG, kBadFileName},
    {FileOperation::kOpenShared, EILSEQ, kBadFileName},
    {FileOperation::kCreate, ENOENT, kFileNotFound},
    {FileOperation::kCreate, ENOSPC, kTooManyFiles},  // no room for another entry
    {FileOperation::kCreate, EDQUOT, kTooManyFiles},
    {FileOperation::kCreate, EMLINK, kTooManyFiles},
    {FileOperation::kRead, EINVAL, kBadRecordNumber},  // the positioning failed
    {FileOperation::kRead, EOVERFLOW, kBadRecordNumber},
    {FileOperation::kWrite, EINVAL, kBadRecordNumber},
    {FileOperation::kWrite, EFBIG, kBadRecordNumber},
    {FileOperation::kWrite, ENOSPC, kDiskFull},  // the medium is full
    {FileOperation::kWrite, EDQUOT, kDiskFull},
    {FileOperation::kClose, ENOSPC, kDiskFull},  // a network file system may tell only now
    {FileOperation::kClose, EDQUOT, kDiskFull},
    // The log of a run.
    {FileOperation::kOpenLog, ENOENT, kPathNotFound},
    {FileOperation::kOpenLog, ENOTDIR, kPathNotFound},
    {FileOperation::kOpenLog, ENAMETOOLONG, kBadFileName},
    {FileOperation::kOpenLog, ENOSPC, kTooManyFiles},
    {FileOperation::kOpenLog, ENXIO, kPathFileAccessError},  // a FIFO put at its name meanwhile
    {FileOperation::kOpenLog, EDQUOT, kTooManyFiles},
    {FileOperation::kWriteLog, ENOSPC, kDiskFull},
    {FileOperation::kWriteLog, EDQUOT, kDiskFull},
};

// What ErrorCodeFor met last on each thread: the log's writer has its own.
thread_local FailureWords last_failure;

}  // namespace

const FailureWords& LastFailureWords() { return last_failure; }

ErrorCode ErrorCodeFor(int error, FileOperation operation) {
  const ErrorCode code = ErrorCodeIn(kErrorTable, error, operation);
  char words[256] = {};
  // The GNU strerror_r gives its text, which may not be the buffer.
  last_failure = FailureWords{code, strerror_r(error, words, sizeof words)};
  return code;
}

}  // namespace eventsync
