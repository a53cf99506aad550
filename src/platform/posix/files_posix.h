// Files on a Linux file system: how PCBoard's paths and the system's refusals are
// read here, for the files of this platform and for their tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_errors.h"
#include "platform/files.h"

namespace eventsync {

// The program's error code for `error` (an errno value) met during `operation`.
ErrorCode ErrorCodeFor(int error, FileOperation operation);

// The folder that the drive `letter` (A to Z, in either case) is mapped to, as
// its environment variable, EVENTSYNC_DRIVE_ followed by the letter in capitals
// (EVENTSYNC_DRIVE_C=/srv/bbs/c), names it without a trailing '/' ("" for
// "/"); nothing when the variable is not set or empty, or `letter` is no drive
// letter.
std::optional<std::string> DriveFolder(char letter);

// The host path that a path in PCBoard's form names: every backslash becomes
// '/'; a leading drive letter with its colon goes under the folder that its
// variable maps it to, the drive's root being its current folder too
// ("C:\PCB\zelto.txt" and "C:PCB\zelto.txt" are "/srv/bbs/c/PCB/zelto.txt"
// with EVENTSYNC_DRIVE_C=/srv/bbs/c), or without one is dropped
// ("C:\PCB\zelto.txt" is "/PCB/zelto.txt"); "PCB\zelto.txt" is relative to
// the current directory. Then a component with no exact match on disk takes
// the name of an existing entry that matches it ignoring letter case; where
// none exists it stays as written.
std::string HostPath(std::string_view pcboard_path);

// Where the file at `path` (this machine's path) stands, or would stand.
FilePlace PlaceOf(const std::string& path);

// Appends `line` (its line end included) to `log` at once, with one write, as
// the log's writer does for each line handed over: the log opened for this
// line alone and closed again, so that the nodes that share one never mix
// their lines; "-" is standard error, whose lines are held while it is the
// terminal the screen is drawn on.
ErrorCode AppendToLog(const LogFile& log, const std::string& line);

}  // namespace eventsync
