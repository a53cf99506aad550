// Files on a Linux file system: how PCBoard's paths and the system's refusals are
// read here, for the files of this platform and for their tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_errors.h"

namespace eventsync {

// The program's error code for `error` (an errno value) met during `operation`.
ErrorCode ErrorCodeFor(int error, FileOperation operation);

// The host path that a path in PCBoard's form names: every backslash becomes
// '/', a leading drive letter with its colon is dropped ("C:\PCB\zelto.txt" is
// "/PCB/zelto.txt"; "PCB\zelto.txt" is relative to the current directory), and
// a component with no exact match on disk takes the name of an existing entry
// that matches it ignoring letter case; where none exists it stays as written.
std::string HostPath(std::string_view pcboard_path);

}  // namespace eventsync
