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

// Ends the process: every file closed, the log's last line written, the screen
// kept, the cursor shown where the program left it. The exit code is 0, or with
// /ERRORLEVEL how the run ended.
[[noreturn]] void EndProgram();

// The end of a run that drew no screen and holds no file (the help, /CHECK):
// nothing to hand back and no log line; the exit status as EndProgram gives it.
[[noreturn]] void EndWithoutScreen();

// The last resort for a failure while the trap runs: a plain message line at the
// cursor, a key when the console is interactive, then the end.
[[noreturn]] void FatalReport(ErrorCode code);

// The watchdog's check, for a run with a time limit: when the program's own
// thread has waited past the limit in a file-system call that does not come
// back, ends the run in its place (the terminal handed back, the final screen,
// the log's last line, the exit status); else returns at once.
void EndInPlaceOfAStuckCall();

}  // namespace eventsync
