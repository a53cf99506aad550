// How this system's refusals of file calls, GetLastError values, become the
// program's error codes.
#pragma once

#include <cstdint>

#include "platform/failure.h"
#include "platform/file_errors.h"
#include "platform/files.h"

namespace eventsync {

// The program's error code for `error` (a GetLastError value) met during `operation`.
ErrorCode ErrorCodeFor(std::uint32_t error, FileOperation operation);

// The last failure that ErrorCodeFor gave a code for on the calling thread,
// with the system's words for it.
const FailureWords& LastFailureWords();

// The program's error code for the calling thread's last error, met during `operation`.
ErrorCode LastErrorCode(FileOperation operation);

}  // namespace eventsync
