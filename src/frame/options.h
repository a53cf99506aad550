// The options beyond the mode: whole words of the command line, each in any
// letter case, taken out of it before the mode option is looked for, so that a
// path inside one can never be read as a mode.
//
//   /TIMEOUT:seconds  a time limit for the run, 1 to 604800 seconds
//   /ERRORLEVEL       the exit status tells how the run ended
//   /LOG:path         a line for each step, appended to the file at path
//   /NODES:n          the installation has n nodes, 2 to 999: node numbers up to n are served
//   /CHECK            a report on the installation, in place of a mode
//   --help, -h, /?    the usage text, in place of everything else
//   --version         the name and the version, likewise
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eventsync {

// What the options ask of the run's start and end; the others are handed to
// the layer that reads them (the time limit, the log, the installation's nodes).
struct RunOptions {
  bool errorlevel = false;  // /ERRORLEVEL: the exit status tells
  bool help = false;        // --help, -h or /?: the usage text
  bool version = false;     // --version: the name and the version
  bool check = false;       // /CHECK: a report on the installation; nothing is changed
  // What was wrong with the first option word that was malformed, for the
  // error trap's row 12; empty when none was.
  std::string_view refusal;
};

// The options as TakeOptions took them.
const RunOptions& Options();
// Puts them back as they are at the start of a run: none given.
void ResetOptions();

// Takes the option words out of `arguments` and gives the arguments that are
// left, in their order: the time limit, the log with the options in force and
// the installation's nodes go to their layers, the rest is kept for Options().
// A malformed option word takes no effect; the first is noted for
// RefuseMalformedOption, the others in force.
std::vector<std::string> TakeOptions(std::span<const std::string> arguments);

// Raises 2 when an option word was malformed: the error trap then names it.
void RefuseMalformedOption();

}  // namespace eventsync
