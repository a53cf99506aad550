// The single receiver of every failure, and the end of the program.
#pragma once

#include <exception>

#include "platform/failure.h"

namespace eventsync {

// The error code of a failure of the language's own kind: 14 for exhausted
// memory, 255 (no message) for anything else.
ErrorCode FailureCode(const std::exception& exception);

// Shows the failure `code` on row 12, closes every file, asks for a key on row
// 24, waits for it and ends the program. A failure on the way goes to FatalReport.
[[noreturn]] void ErrorTrap(ErrorCode code);

// Ends the process with exit code 0: every file closed, the screen kept, the
// cursor shown where the program left it.
[[noreturn]] void EndProgram();

// The last resort for a failure while the trap runs: a plain message line at the
// cursor, a key when the console is interactive, then the end with exit code 0.
[[noreturn]] void FatalReport(ErrorCode code);

}  // namespace eventsync
