#include "platform/windows/file_errors_windows.h"

#include <string>

#include "platform/windows/os_windows.h"

namespace eventsync {
namespace {

using enum ErrorCode;

// How the operating system's refusals become the program's error codes, read
// as ErrorCodeIn (file_errors.h) reads every such table. The meanings are those
// of the POSIX table: the same condition, the same code.
constexpr ErrorRow<std::uint32_t> kErrorTable[] = {
    // The storage device itself.
    {kAny, ERROR_WRITE_PROTECT, kPermissionDenied},  // write-protected medium
    {kAny, ERROR_NOT_READY, kDiskNotReady},          // drive not ready
    {kAny, ERROR_NO_MEDIA_IN_DRIVE, kDiskNotReady},
    {kAny, ERROR_NOT_DOS_DISK, kDiskMediaError},  // unrecognised medium
    {kAny, ERROR_UNRECOGNIZED_MEDIA, kDiskMediaError},
    {kAny, ERROR_INVALID_DRIVE, kDeviceUnavailable},  // no such drive or unit
    {kAny, ERROR_BAD_UNIT, kDeviceUnavailable},
    {kAny, ERROR_DEV_NOT_EXIST, kDeviceUnavailable},
    {kAny, ERROR_WRITE_FAULT, kDeviceFault},  // the device reports a write fault
    {kAny, ERROR_CRC, kDeviceIoError},        // any other device failure
    {kAny, ERROR_SEEK, kDeviceIoError},
    {kAny, ERROR_SECTOR_NOT_FOUND, kDeviceIoError},
    {kAny, ERROR_READ_FAULT, kDeviceIoError},
    {kAny, ERROR_GEN_FAILURE, kDeviceIoError},
    {kAny, ERROR_IO_DEVICE, kDeviceIoError},
    // The way to the file server of the shared files: a server that has gone
    // or does not answer, a connection lost, a handle it no longer knows. They
    // are the device's failures too, and may pass.
    {kAnyShared, ERROR_NETNAME_DELETED, kDeviceIoError},
    {kAnyShared, ERROR_UNEXP_NET_ERR, kDeviceIoError},
    {kAnyShared, ERROR_BAD_NET_RESP, kDeviceIoError},
    {kAnyShared, ERROR_NETWORK_BUSY, kDeviceIoError},
    {kAnyShared, ERROR_REM_NOT_LIST, kDeviceIoError},
    {kAnyShared, ERROR_SEM_TIMEOUT, kDeviceIoError},
    {kAnyShared, ERROR_NETWORK_UNREACHABLE, kDeviceIoError},
    {kAnyShared, ERROR_HOST_UNREACHABLE, kDeviceIoError},
    {kAnyShared, ERROR_CONNECTION_ABORTED, kDeviceIoError},
    {kAnyShared, ERROR_CONNECTION_REFUSED, kDeviceIoError},
    {kAnyShared, ERROR_VC_DISCONNECTED, kDeviceIoError},
    {kAnyShared, ERROR_NET_WRITE_FAULT, kDeviceFault},
    // Another program's sharing mode or lock stands in the way.
    {kAny, ERROR_SHARING_VIOLATION, kPermissionDenied},
    {kAny, ERROR_LOCK_VIOLATION, kPermissionDenied},
    // Refused for any other reason.
    {kAny, ERROR_ACCESS_DENIED, kPathFileAccessError},
    {kAny, ERROR_NETWORK_ACCESS_DENIED, kPathFileAccessError},
    // Names and folders.
    {kAny, ERROR_FILE_NOT_FOUND, kFileNotFound},
    {kAny, ERROR_PATH_NOT_FOUND, kPathNotFound},  // a folder on the way is missing
    {kAny, ERROR_BAD_NETPATH, kPathNotFound},     // no such server
    {kAny, ERROR_BAD_NET_NAME, kPathNotFound},    // no such share
    {kAny, ERROR_DIRECTORY, kPathNotFound},       // a file where a folder should be
    {kAny, ERROR_INVALID_NAME, kBadFileName},     // malformed name
    {kAny, ERROR_BAD_PATHNAME, kBadFileName},
    {kAny, ERROR_FILENAME_EXCED_RANGE, kBadFileName},
    // The node flag file.
    {FileOperation::kCreate, ERROR_DISK_FULL, kTooManyFiles},  // no room for another entry
    {FileOperation::kCreate, ERROR_HANDLE_DISK_FULL, kTooManyFiles},
    {FileOperation::kCreate, ERROR_CANNOT_MAKE, kTooManyFiles},
    {FileOperation::kRead, ERROR_NEGATIVE_SEEK, kBadRecordNumber},  // the positioning failed
    {FileOperation::kRead, ERROR_INVALID_PARAMETER, kBadRecordNumber},
    {FileOperation::kWrite, ERROR_NEGATIVE_SEEK, kBadRecordNumber},
    {FileOperation::kWrite, ERROR_INVALID_PARAMETER, kBadRecordNumber},
    {FileOperation::kWrite, ERROR_DISK_FULL, kDiskFull},  // the medium is full
    {FileOperation::kWrite, ERROR_HANDLE_DISK_FULL, kDiskFull},
    {FileOperation::kClose, ERROR_DISK_FULL, kDiskFull},  // a network redirector may tell only now
    {FileOperation::kClose, ERROR_HANDLE_DISK_FULL, kDiskFull},
};

// What ErrorCodeFor met last on each thread: the log's writer has its own.
thread_local FailureWords last_failure;

// The system's message for `error`, without its line end.
std::string MessageFor(std::uint32_t error) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  return std::string(text, length);
}

}  // namespace

const FailureWords& LastFailureWords() { return last_failure; }

ErrorCode ErrorCodeFor(std::uint32_t error, FileOperation operation) {
  const ErrorCode code = ErrorCodeIn(kErrorTable, error, operation);
  last_failure = FailureWords{code, MessageFor(error)};
  return code;
}

ErrorCode LastErrorCode(FileOperation operation) { return ErrorCodeFor(GetLastError(), operation); }

}  // namespace eventsync
