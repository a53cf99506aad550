// How this system's refusals of file calls, errno values, become the
// program's error codes.
#pragma once

#include "platform/failure.h"
#include "platform/file_errors.h"
#include "platform/files.h"

namespace eventsync {

// The program's error code for `error` (an errno value) met during `operation`.
ErrorCode ErrorCodeFor(int error, FileOperation operation);

// The last failure that ErrorCodeFor gave a code for on the calling thread,
// with the system's words for it.
const FailureWords& LastFailureWords();

}  // namespace eventsync
