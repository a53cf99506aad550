// The log of a run (/LOG:path): a line for each step, appended to the log file
// with one write each, so that the nodes may share one log on the shared disk
// without mixing lines. A line reads the local date and time to the
// millisecond, the mode option as the program took it ("/NODE:2", "-" before
// one is known), then what happened. A log that cannot be written changes
// nothing of the run: its first failure is kept for the final screen.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "coordination/ending.h"
#include "platform/failure.h"

namespace eventsync {

// Sets the log of the run (/LOG:path, this system's own form of a path; "-"
// for standard error) and the options in force as its first line tells them
// ("/TIMEOUT:600 /LOG:event.log"). Without it, or with an empty path, the run
// has no log.
void SetLog(std::string path, std::string options_in_force);
// The log's path; empty without a log.
const std::string& LogPath();
// Puts the log back as it is at the start of a run: none, nothing written.
void ResetLog();

// Appends a line that says `what`; nothing without a log.
void LogLine(std::string_view what);

// The first line of a run, once the mode option is known as the program took
// it ("/NODE:2"), which every later line names: the flag file's path as this
// machine sees it, and the options in force. Written once; LogEnd writes it
// first if need be, under "-".
void LogStart(std::string_view mode_option);

// Finds the flag file's place, which the log must never take, anew: here, on
// the program's own thread, so that the log's writer never waits for the flag
// file's disk, and again at every opening of the flag file, whose folder may
// have come back, or been made anew, since.
void NoteFlagFilePlace();

// What the last line adds for an end as `ending`, after how the run ended
// ("; not answered: 3 5", " writing record 2 of /srv/pcb/NET/zelto.txt:
// Permission denied"): for a failure, what was being done when it came,
// noted right before it is raised. A detail of another ending is not written.
void NoteEndDetail(Ending ending, std::string detail);

// The detail of a failure of the flag file, for NoteEndDetail: what was being
// done ("writing record 2 of", "opening"), the flag file as this machine names
// it, and the system's own words for `failure` where it has some; empty
// without a log.
std::string FlagFileFailureDetail(std::string_view doing, ErrorCode failure);
// The same for the file that `pcboard_path` names in PCBoard's form.
std::string FailureDetail(std::string_view doing, std::string_view pcboard_path, ErrorCode failure);

// The last line of a run: "end: " and how it ended (done, key, time limit, a
// signal, or the failure `error` and its message), with the detail noted. Then waits at most
// `patience` for every line to be written; a line that is not is noted for ShowLogFailure.
void LogEnd(Ending ending, ErrorCode error, std::chrono::nanoseconds patience);

// What row 20 shows when the log's last lines were not written within the
// time the end allows them.
constexpr std::string_view kLastLineLost =
    "The log's last line could not be written: its disk does not answer";

// Shows the first failure to write the log, if there was one, or that its
// last lines were not written in time, on row 20, which no screen of the
// program uses; the colours stay as they were.
void ShowLogFailure();

}  // namespace eventsync
