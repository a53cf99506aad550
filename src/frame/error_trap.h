// The single receiver of every failure.
#pragma once

#include <exception>

#include "platform/failure.h"
#include "terminal/colors.h"

namespace eventsync {

// The colour of the trap's prompt on row 24, on black.
constexpr int kTrapPromptColor = kBrightWhite + kBlink;

// The error code of a failure of the language's own kind: 14 for exhausted
// memory, 255 (no message) for anything else.
ErrorCode FailureCode(const std::exception& exception);

// Shows the failure `code` on row 12, closes every file, asks for a key on row
// 24, waits for it and ends the program. A failure on the way goes to FatalReport.
[[noreturn]] void ErrorTrap(ErrorCode code);

// The last resort for a failure while the trap runs: a plain message line at the
// cursor, a key when the console is interactive, then the end.
[[noreturn]] void FatalReport(ErrorCode code);

}  // namespace eventsync
