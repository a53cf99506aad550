#include "coordination/event_log.h"

#include <cstdio>
#include <string>
#include <utility>

#include "console/centred_line.h"
#include "console/number_text.h"
#include "console/time_limit.h"
#include "console/visible_text.h"
#include "coordination/flag_file.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

// What the log of a run is, and what it has done so far.
struct LogState {
  std::string path;  // empty without a log
  std::string options_in_force = "none";
  // The mode option as the program took it ("/NODE:2"), "-" before one is known.
  std::string mode_option = "-";
  bool started = false;                  // its first line is written
  ErrorCode failure = ErrorCode::kNone;  // the first failure to write it
  bool last_line_lost = false;           // its last lines were not written in the time allowed
  FilePlace flag_file;                   // the place it must never take, once known
  std::string flag_file_path;            // the flag file as this machine names it, once known
  Ending detail_of = Ending::kDone;      // the ending that `detail` belongs to
  std::string detail;                    // what the last line adds for it
};

LogState log_state;

// The row that tells of a log that could not be written; no screen uses it otherwise.
constexpr float kLogFailureRow = 20;

// "2026-12-24 08:20:42.123": the local date and time to the millisecond.
std::string Timestamp() {
  const TimeOfDay now = TheHost().clock->LocalTime();
  char text[32];
  // Milliseconds come from two fields: 12 hundredths and 3000 microseconds give 120 + 3 = 123.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", now.year, now.month,
                now.day, now.hours, now.minutes, now.seconds,
                now.hundredths * 10 + now.microseconds / 1000);
  return text;
}

// Keeps the first failure to write the log, for the final screen.
void NoteFailure(ErrorCode failure) {
  if (failure != ErrorCode::kNone && log_state.failure == ErrorCode::kNone) {
    log_state.failure = failure;
  }
}

// " doing file: the system's words", the words where `last` is `failure`.
std::string Detail(std::string_view doing, std::string_view file, ErrorCode failure,
                   const FailureWords& last) {
  std::string detail = " " + std::string(doing) + " " + std::string(file);
  if (last.code == failure && !last.words.empty()) detail += ": " + last.words;
  return detail;
}

// How a run ended, as its last line says it: "done", "key", "time limit",
// "signal", or the failure `error` and its message.
std::string EndingText(Ending ending, ErrorCode error) {
  switch (ending) {
    case Ending::kDone:
      return "done";
    case Ending::kKey:
      return "key";
    case Ending::kTimeLimit:
      return "time limit";
    case Ending::kFailure:
      return ErrorText(error);
    case Ending::kSignal:
      return "signal";
  }
  return "";
}

}  // namespace

void SetLog(std::string path, std::string options_in_force) {
  log_state.path = std::move(path);
  log_state.options_in_force = std::move(options_in_force);
}

const std::string& LogPath() { return log_state.path; }

void ResetLog() { log_state = LogState{}; }

void LogLine(std::string_view what) {
  if (log_state.path.empty()) return;
  std::string line = Timestamp();
  line += ' ';
  line += log_state.mode_option;
  line += ' ';
  line += what;
  // The log is never the flag file, whose records it would overwrite.
  const LogFile log{log_state.path, log_state.flag_file};
  // Handed over to be written: the event never waits for its log. Text from
  // outside (paths, PCBOARD.DAT's) shows its control characters, so that a
  // line is always one line.
  NoteFailure(TheHost().files->AppendLine(log, VisibleText(line)));
}

void LogStart(std::string_view mode_option) {
  if (log_state.started) return;
  log_state.started = true;
  log_state.mode_option = mode_option;
  if (log_state.path.empty()) return;
  // Before its folder is known, no log of the flag file's name is written
  // anywhere.
  log_state.flag_file = FilePlace{};
  log_state.flag_file.name = NodeFlagFile;
  std::string flag_file = "not known: PCBOARD.DAT was not read";
  if (!NetDir().empty()) {
    flag_file = InFileSystem([] { return TheHost().files->PathOnHost(FlagFilePath()); });
    log_state.flag_file_path = flag_file;
    NoteFlagFilePlace();
  }
  // The user's name may come from a directory server, which may not answer.
  const Identity who = InFileSystem([] { return TheHost().process->Who(); });
  LogLine("start: eventsync " EVENTSYNC_VERSION " on " + who.host + ", user " + who.user +
          ", process " + std::to_string(who.process) + "; flag file " + flag_file + "; options " +
          log_state.options_in_force);
}

void NoteFlagFilePlace() {
  if (log_state.path.empty() || NetDir().empty()) return;
  log_state.flag_file = InFileSystem([] { return TheHost().files->PlaceOf(FlagFilePath()); });
}

void NoteEndDetail(Ending ending, std::string detail) {
  log_state.detail_of = ending;
  log_state.detail = std::move(detail);
}

std::string FlagFileFailureDetail(std::string_view doing, ErrorCode failure) {
  if (log_state.path.empty()) return "";
  return Detail(doing, log_state.flag_file_path.empty() ? FlagFilePath() : log_state.flag_file_path,
                failure, TheHost().files->LastFailure());
}

std::string FailureDetail(std::string_view doing, std::string_view pcboard_path,
                          ErrorCode failure) {
  if (log_state.path.empty()) return "";
  const FailureWords last = TheHost().files->LastFailure();  // before the path is looked up
  const std::string file = InFileSystem([&] { return TheHost().files->PathOnHost(pcboard_path); });
  return Detail(doing, file, failure, last);
}

void LogEnd(Ending ending, ErrorCode error, std::chrono::nanoseconds patience) {
  LogStart("-");
  const std::string detail = log_state.detail_of == ending ? log_state.detail : "";
  LogLine("end: " + EndingText(ending, error) + detail);
  if (log_state.path.empty()) return;
  const LinesWritten written = TheHost().files->FlushLines(patience);
  NoteFailure(written.failure);
  if (!written.all) log_state.last_line_lost = true;
}

void ShowLogFailure() {
  if (log_state.failure != ErrorCode::kNone) {
    PrintAside(kWhite, kLogFailureRow,
               "The log could not be written: " + ErrorText(log_state.failure));
  } else if (log_state.last_line_lost) {
    PrintAside(kWhite, kLogFailureRow, kLastLineLost);
  }
}

}  // namespace eventsync
