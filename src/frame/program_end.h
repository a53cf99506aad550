// The end of a run: how it ended, the log's last line, the final screen, the
// exit status.
#pragma once

#include <exception>

#include "coordination/ending.h"
#include "platform/failure.h"

namespace eventsync {

// Begins the end of the run as `ending`; with kFailure, `error` tells which,
// unless an earlier failure is already the end's.
void BeginEnd(Ending ending, ErrorCode error = ErrorCode::kNone);
// Puts the end back as it is at the start of a run: not begun.
void ResetRunEnd();

// The common normal end, with how the mode ended (kDone without a mode): file
// slot 1 closed, cursor to row 22, column 1, end.
[[noreturn]] void Finish(Ending ending);

// Ends the process: every file closed, the log's last line written, the screen
// kept, the cursor shown where the program left it. The exit code is 0, or with
// /ERRORLEVEL how the run ended. A termination signal that has come by then
// makes the end the signal's, as at every end: the last line names it, and the
// process dies of it.
[[noreturn]] void EndProgram();

// The end of a run that drew no screen and holds no file (the help, /CHECK):
// nothing to hand back and no log line; the exit status as EndProgram gives it
// for `ending`.
[[noreturn]] void EndWithoutScreen(Ending ending);

// The log's last line, for the last-resort report: written as EndProgram
// writes it.
void LogTheEnd();

// The end of a run that the termination signal `signal` ended, wherever the
// program was (the process's own sleep calls it): the log's last line names
// the signal ("end: signal SIGTERM") and gets the time that every last line
// gets, the cursor goes to row 25, column 1, the console is handed back, and
// the process dies of the signal.
[[noreturn]] void EndOnSignal(int signal);

// The exit status of the run: with /ERRORLEVEL how it ended, else 0; 3 for a
// refused command line, with /ERRORLEVEL or without.
int ExitStatus();

// Runs `step`; a failure in it, of whatever kind, is passed over. For the
// ends where anything may fail again and the end must come all the same.
template <typename Step>
void PassOver(Step step) {
  try {
    step();
  } catch (const Failure&) {
  } catch (const std::exception&) {
  }
}

// The end where anything on the way may fail again (the last-resort report,
// a termination signal): the log's last line, row 20 when `show_log_failure`,
// the console handed back, the held lines, then the process ends as the run
// does; each step that fails is passed over.
[[noreturn]] void EndPassingOver(bool show_log_failure);

// The watchdog's check, for a run with a time limit: when the program's own
// thread has waited past the limit in a file-system call that does not come
// back, ends the run in its place (the terminal handed back, the final screen,
// the log's last line, the exit status); else returns at once.
void EndInPlaceOfAStuckCall();

}  // namespace eventsync
