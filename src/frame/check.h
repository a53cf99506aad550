// /CHECK: how this node finds the installation, as plain text on standard
// output, with what to do about everything that would go wrong or surprise at
// event time. Nothing is written, created or changed, and no screen is drawn.
#pragma once

#include <span>
#include <string>

namespace eventsync {

// The report of /CHECK, and whether a problem in it would stop an event.
struct CheckReport {
  std::string text;    // lines of at most 79 columns but for long paths, each ended by "\n"
  bool stops = false;  // a problem that would stop an event was found
};

// Looks at how a run takes `words`, those of the command line that the
// options left, and the options in force (when there are any), then at
// PCBOARD.DAT, at the flag file and at its records 1 to InstallationNodes(),
// through the host's files alone, which change nothing. Raises nothing: every
// failure is part of the report.
CheckReport CheckInstallation(std::span<const std::string> words = {});

// Prints the report of CheckInstallation and ends the program: exit status 0,
// or with /ERRORLEVEL 3 when a problem would stop an event.
// `words` are those of the command line that the options left.
[[noreturn]] void RunCheck(std::span<const std::string> words);

}  // namespace eventsync
