// The log of a run on Windows: where a file stands, how a line is appended to
// a log, and the lines held back for the console.
#pragma once

#include <string>

#include "platform/files.h"
#include "platform/line_writer.h"

namespace eventsync {

// Where the file at `full_path` (a whole Windows path) stands, or would stand.
FilePlace PlaceOf(const std::wstring& full_path);

// The writer of the logs' lines, which ends each with "\r\n" and appends it to
// its log, opened for this line alone and closed again, so that the nodes
// that share one log never mix their lines; made at its first use and never
// destroyed: its thread may outlive everything else.
LineWriter& LogWriter();

// Writes the lines that a log on standard error held back while it was the
// console the screen is drawn on, and forgets them.
void WriteHeldLogLines();

}  // namespace eventsync
