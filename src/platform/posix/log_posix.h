// The log of a run on a Linux file system: where a file stands, how a line is
// appended to a log, and the lines held back for the terminal.
#pragma once

#include <string>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/line_writer.h"

namespace eventsync {

// Where the file at `path` (this machine's path) stands, or would stand.
FilePlace PlaceOf(const std::string& path);

// Appends `line` (its line end included) to `log` at once, with one write, as
// the log's writer does for each line handed over: the log opened for this
// line alone and closed again, so that the nodes that share one never mix
// their lines; "-" is standard error, whose lines are held while it is the
// terminal the screen is drawn on.
ErrorCode AppendToLog(const LogFile& log, const std::string& line);

// The writer of the logs' lines, which ends each with '\n' and appends it with
// AppendToLog; made at its first use and never destroyed: its thread may
// outlive everything else.
LineWriter& LogWriter();

// Writes the lines that a log on standard error held back while it was the
// terminal the screen is drawn on, and forgets them.
void WriteHeldLogLines();

}  // namespace eventsync
