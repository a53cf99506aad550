// The program's one failure type and the error codes it carries. The seams
// over the operating system give a code; the program above them raises a
// Failure with it, and nothing catches that but the error trap. The numbers are
// what a sysop reads on the screen and in the docs: they never change.
#pragma once

#include <string>
#include <string_view>

namespace eventsync {

enum class ErrorCode : int {
  kNone = 0,                         // no failure: what a file operation gives when it is done
  kSyntaxError = 2,                  // an option of the command line is malformed
  kIllegalFunctionCall = 5,          // a console value out of range, a text too long
  kOverflow = 6,                     // a number too large for its conversion
  kTypeMismatch = 13,                // a type mark that the number does not fit
  kOutOfStringSpace = 14,            // the memory for texts is exhausted
  kDeviceFault = 25,                 // the device reports a write fault
  kFileNotFound = 53,                // shown as "I can't find PCBOARD.DAT"
  kDeviceIoError = 57,               // any other failure of the device
  kDiskFull = 61,                    // a record cannot be written in full
  kInputPastEndOfFile = 62,          // PCBOARD.DAT names no USERNET.DAT
  kBadRecordNumber = 63,             // a record below 1, a failed positioning
  kBadFileName = 64,                 // a malformed file name
  kTooManyFiles = 67,                // no room in the folder for the flag file
  kDeviceUnavailable = 68,           // no such drive or unit
  kPermissionDenied = 70,            // a sharing or lock conflict, a write-protected medium
  kDiskNotReady = 71,                // the drive is not ready
  kDiskMediaError = 72,              // the medium is not recognised
  kAdvancedFeatureUnavailable = 73,  // no shared opening of files
  kPathFileAccessError = 75,         // access refused for any other reason
  kPathNotFound = 76,                // a folder on the way does not exist
  kUnprintableError = 255,           // a failure of no known kind: it has no message
};

// The number that the error trap shows for `code`.
constexpr int Number(ErrorCode code) { return static_cast<int>(code); }

struct Failure {
  ErrorCode code;
};

// Abandons the current work and hands `code` to the error trap.
[[noreturn]] inline void Raise(ErrorCode code) { throw Failure{code}; }

// True for a failure of the storage device or of the way to a file server,
// which may pass by itself: an input/output error, a drive not ready, a server
// gone, a stale handle, a write fault. Failures of names, permissions and space
// will not mend themselves.
constexpr bool MayPass(ErrorCode code) {
  return code == ErrorCode::kDeviceIoError || code == ErrorCode::kDiskNotReady ||
         code == ErrorCode::kDeviceUnavailable || code == ErrorCode::kDeviceFault;
}

// A code that can reach the trap, and its message.
struct ErrorMessage {
  ErrorCode code;
  std::string_view text;
};

// Every code that can reach the trap, in ascending order, with its message;
// kUnprintableError's is the text for every code that has none.
inline constexpr ErrorMessage kErrorMessages[] = {
    {ErrorCode::kSyntaxError, "Syntax error"},
    {ErrorCode::kIllegalFunctionCall, "Illegal function call"},
    {ErrorCode::kOverflow, "Overflow"},
    {ErrorCode::kTypeMismatch, "Type mismatch"},
    {ErrorCode::kOutOfStringSpace, "Out of string space"},
    {ErrorCode::kDeviceFault, "Device fault"},
    {ErrorCode::kFileNotFound, "File not found"},
    {ErrorCode::kDeviceIoError, "Device I/O error"},
    {ErrorCode::kDiskFull, "Disk full"},
    {ErrorCode::kInputPastEndOfFile, "Input past end of file"},
    {ErrorCode::kBadRecordNumber, "Bad record number"},
    {ErrorCode::kBadFileName, "Bad file name"},
    {ErrorCode::kTooManyFiles, "Too many files"},
    {ErrorCode::kDeviceUnavailable, "Device unavailable"},
    {ErrorCode::kPermissionDenied, "Permission denied"},
    {ErrorCode::kDiskNotReady, "Disk not ready"},
    {ErrorCode::kDiskMediaError, "Disk-media error"},
    {ErrorCode::kAdvancedFeatureUnavailable, "Advanced feature unavailable"},
    {ErrorCode::kPathFileAccessError, "Path/File access error"},
    {ErrorCode::kPathNotFound, "Path not found"},
    {ErrorCode::kUnprintableError, "Unprintable error"},
};

// The message of `code`; "Unprintable error" for a code that has none.
constexpr std::string_view MessageOf(ErrorCode code) {
  for (const ErrorMessage& message : kErrorMessages) {
    if (message.code == code) return message.text;
  }
  return "Unprintable error";
}

// "error 76 (Path not found)", as the log and the check name a failure.
inline std::string ErrorText(ErrorCode code) {
  return "error " + std::to_string(Number(code)) + " (" + std::string(MessageOf(code)) + ")";
}

}  // namespace eventsync
