#include "frame/program_end.h"

#include <chrono>
#include <string>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/flag_file.h"
#include "frame/error_trap.h"
#include "frame/options.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

// How the run ends, once an end has begun.
struct RunEnd {
  bool begun = false;                  // Finish, the trap or the watchdog has begun the end
  Ending ending = Ending::kDone;       // how the run ended
  ErrorCode error = ErrorCode::kNone;  // with kFailure: the failure that the trap received
  int signal = 0;                      // with kSignal: the termination signal that came
};
RunEnd run_end;

// How long the end waits for the log's last lines to be written: a log never
// holds up the end for long, and at the time limit, with a file server that
// may have frozen, hardly at all.
constexpr std::chrono::seconds kLogPatience(1);
constexpr std::chrono::milliseconds kStuckLogPatience(200);

// Makes the end the signal's: the gravest of all, which no later end replaces.
void EndIsTheSignals(int signal) {
  // A failure that the trap was showing when the signal came is told too.
  std::string after;
  if (run_end.begun && run_end.ending == Ending::kFailure)
    after = " after " + ErrorText(run_end.error);
  run_end.begun = true;
  run_end.ending = Ending::kSignal;
  run_end.signal = signal;
  NoteEndDetail(Ending::kSignal, " " + TheHost().process->SignalName(signal) + after);
}

// A termination signal that came while the program was on its way to another
// end makes the end the signal's.
void TakeTermination() {
  if (run_end.signal != 0) return;
  if (const int signal = TheHost().process->TakeTermination()) EndIsTheSignals(signal);
}

// The process ends with the exit status, or of the signal that the end is.
[[noreturn]] void EndTheProcess() {
  if (run_end.signal != 0) TheHost().process->DieOf(run_end.signal);
  EndProcess(ExitStatus());
}

// The log's last line, given at most `patience`, row 20 when it was not
// written, the console handed back, the held lines of a log on standard
// error, the exit status.
[[noreturn]] void EndWithLog(std::chrono::nanoseconds patience) {
  TakeTermination();
  LogEnd(run_end.ending, run_end.error, patience);
  ShowLogFailure();
  RestoreConsole();
  TheHost().files->WriteHeldLines();
  EndTheProcess();
}

}  // namespace

void BeginEnd(Ending ending, ErrorCode error) {
  run_end.begun = true;
  if (run_end.signal == 0) run_end.ending = ending;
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
  TakeTermination();
  EndTheProcess();
}

void EndOnSignal(int signal) {
  PassOver([signal] { EndIsTheSignals(signal); });
  // Wherever the program was, it goes no further: no file is closed (a close
  // can hang on a frozen server), and every step that could fail is passed
  // over, so that the process dies of the signal whatever happens on the way.
  // The cursor goes below everything the program draws, as at any abrupt end,
  // where a shell's prompt overwrites nothing.
  PassOver([] { MoveCursor(25, 1); });
  EndPassingOver(true);
}

void EndPassingOver(bool show_log_failure) {
  PassOver(LogTheEnd);
  if (show_log_failure) PassOver(ShowLogFailure);
  PassOver(RestoreConsole);
  PassOver([] { TheHost().files->WriteHeldLines(); });
  EndTheProcess();
}

void LogTheEnd() {
  TakeTermination();
  LogEnd(run_end.ending, run_end.error, kLogPatience);
}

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
