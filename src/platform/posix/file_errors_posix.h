// How this system's refusals of file calls, errno values, become the
// program's error codes.
#pragma once

#include "platform/failure.h"
#include "platform/file_errors.h"

namespace eventsync {

// The program's error code for `error` (an errno value) met during `operation`.
ErrorCode ErrorCodeFor(int error, FileOperation operation);

}  // namespace eventsync
