#include "coordination/event_log.h"

#include <cstdio>
#include <string>

#include "console/centred_line.h"
#include "console/number_text.h"
#include "console/state.h"
#include "console/time_limit.h"
#include "console/visible_text.h"
#include "coordination/flag_file.h"
#include "coordination/program.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

// The row that tells of a log that could not be written; no screen uses it otherwise.
constexpr float kLogFailureRow = 20;

// "2026-12-24 08:20:42.123": the local date and time to the millisecond.
std::string Timestamp() {
  const TimeOfDay now = TheHost().clock->LocalTime();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", now.year, now.month,
                now.day, now.hours, now.minutes, now.seconds,
                now.hundredths * 10 + now.microseconds / 1000);
  return text;
}

// The options in force, as they are written on the command line.
std::string OptionsInForce() {
  const RunOptions& options = Program.Options;
  std::string text;
  auto add = [&text](std::string_view word) {
    if (!text.empty()) text += ' ';
    text += word;
  };
  if (options.time_limit) add("/TIMEOUT:" + std::to_string(options.time_limit->count()));
  if (options.errorlevel) add("/ERRORLEVEL");
  if (options.nodes != NODE_LIMIT) add("/NODES:" + std::to_string(options.nodes));
  if (!options.log_path.empty()) add("/LOG:" + options.log_path);
  return text.empty() ? "none" : text;
}

// Keeps the first failure to write the log, for the final screen.
void NoteFailure(ErrorCode failure) {
  if (failure != ErrorCode::kNone && Program.Log.failure == ErrorCode::kNone) {
    Program.Log.failure = failure;
  }
}

}  // namespace

void LogLine(std::string_view what) {
  if (Program.Options.log_path.empty()) return;
  std::string line = Timestamp();
  line += ' ';
  line += Program.ModeOption;
  line += ' ';
  line += what;
  // The log is never the flag file, whose records it would overwrite.
  const LogFile log{Program.Options.log_path, Program.Log.flag_file};
  // Handed over to be written: the event never waits for its log. Text from
  // outside (paths, PCBOARD.DAT's) shows its control characters, so that a
  // line is always one line.
  NoteFailure(TheHost().files->AppendLine(log, VisibleText(line)));
}

void LogStart() {
  if (Program.Log.started) return;
  Program.Log.started = true;
  if (Program.Options.log_path.empty()) return;
  // Before its folder is known, no log of the flag file's name is written
  // anywhere.
  Program.Log.flag_file = FilePlace{};
  Program.Log.flag_file.name = NodeFlagFile;
  std::string flag_file = "not known: PCBOARD.DAT was not read";
  if (!Program.NetDir.empty()) {
    flag_file = InFileSystem([] { return TheHost().files->PathOnHost(FlagFilePath()); });
    NoteFlagFilePlace();
  }
  LogLine("start: flag file " + flag_file + "; options " + OptionsInForce());
}

void NoteFlagFilePlace() {
  if (Program.Options.log_path.empty() || Program.NetDir.empty()) return;
  Program.Log.flag_file = InFileSystem([] { return TheHost().files->PlaceOf(FlagFilePath()); });
}

void LogEnd(std::chrono::nanoseconds patience) {
  LogStart();
  switch (Program.RunEnding) {
    case Ending::kDone:
      LogLine("end: done");
      break;
    case Ending::kKey:
      LogLine("end: key");
      break;
    case Ending::kTimeLimit:
      LogLine("end: time limit");
      break;
    case Ending::kFailure:
      LogLine("end: " + ErrorText(Program.TrappedError));
      break;
  }
  if (Program.Options.log_path.empty()) return;
  const LinesWritten written = TheHost().files->FlushLines(patience);
  NoteFailure(written.failure);
  if (!written.all) Program.Log.last_line_lost = true;
}

void ShowLogFailure() {
  if (Program.Log.failure != ErrorCode::kNone) {
    PrintAside(7, kLogFailureRow,
               "The log could not be written: " + ErrorText(Program.Log.failure));
  } else if (Program.Log.last_line_lost) {
    PrintAside(7, kLogFailureRow, kLastLineLost);
  }
}

}  // namespace eventsync
