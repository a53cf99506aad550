// The usage text (--help, -h, /?) and the version (--version): plain text on
// standard output, with no screen drawn and no file read.
#pragma once

#include <string_view>

namespace eventsync {

// The usage text: the modes, the options, a batch for each node and where to
// read more; lines of at most 79 characters, each ended by "\n".
extern const std::string_view kUsageText;

// "eventsync" and the project's version, as one line.
std::string_view VersionText();

// Prints the usage text, or with only --version the version, and ends the
// program with exit status 0; the terminal is never taken.
[[noreturn]] void ShowUsage();

}  // namespace eventsync
