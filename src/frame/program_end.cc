#include "frame/program_end.h"

#include <chrono>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/flag_file.h"
#include "frame/error_trap.h"
#include "frame/options.h"
#include "platform/host.h"

namespace eventsync {
namespace {

// How the run ends, once an end has begun.
struct RunEnd {
  bool begun = false;                  // Finish, the trap or the watchdog has begun the end
  Ending ending = Ending::kDone;       // how the run ended
  ErrorCode error = ErrorCode::kNone;  // with kFailure: the failure that the trap received
};
RunEnd run_end;

// How long the end waits for the log's last lines to be written: a log never
// holds up the end for long, and at the time limit, with a file server that
// may have frozen, hardly at all.
constexpr std::chrono::seconds kLogPatience(1);
constexpr std::chrono::milliseconds kStuckLogPatience(200);

// The log's last line, given at most `patience`, row 20 when it was not
// written, the console handed back, the held lines of a log on standard
// error, the exit status.
[[noreturn]] void EndWithLog(std::chrono::nanoseconds patience) {
  LogEnd(run_end.ending, run_end.error, patience);
  ShowLogFailure();
  RestoreConsole();
  TheHost().files->WriteHeldLines();
  EndProcess(ExitStatus());
}

}  // namespace

void BeginEnd(Ending ending, ErrorCode error) {
  run_end.begun = true;
  run_end.ending = ending;
  if (run_end.error == ErrorCode::kNone) run_end.error = error;
}

void ResetRunEnd() { run_end = RunEnd{}; }

void Finish(Ending ending) {
  BeginEnd(ending);
  CloseFileSlot1();
  MoveCursor(22, 1);
  EndProgram();
}

void EndProgram() {
  CloseFileSlot1();
  EndWithLog(kLogPatience);
}

void EndWithoutScreen(Ending ending) {
  BeginEnd(ending);
  EndProcess(ExitStatus());
}

void LogTheEnd() { LogEnd(run_end.ending, run_end.error, kLogPatience); }

int ExitStatus() {
  // A refused command line is none that a batch may go on after as if its
  // event were asked: it fails, with /ERRORLEVEL or without.
  if (run_end.error == ErrorCode::kSyntaxError && !Options().refusals.empty()) {
    return static_cast<int>(Ending::kFailure);
  }
  return Options().errorlevel ? static_cast<int>(run_end.ending) : 0;
}

void EndInPlaceOfAStuckCall() {
  if (!TakeOverFileSystemCall()) return;
  // The program's own thread waits, past the time limit, in a call that a
  // frozen file server leaves unanswered: the run ends here in its place, as
  // the time limit ends a wait, or as the end it was on its way to.
  if (!run_end.begun) {
    BeginEnd(Ending::kTimeLimit);
    ShowTimeLimitReached();
    MoveCursor(22, 1);
  } else if (run_end.ending == Ending::kFailure) {
    PrintCentered(kTrapPromptColor, kBlack, 24, kTimeLimitReached);
  } else {
    MoveCursor(22, 1);  // where the normal end puts it after its closing
  }
  // The server may hold the log too: its last line gets a moment and no more,
  // and row 20 says so when that was not enough.
  EndWithLog(kStuckLogPatience);
}

}  // namespace eventsync
