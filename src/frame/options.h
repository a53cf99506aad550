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
#include <vector>

namespace eventsync {

// Sets Program.Options from the option words among `arguments` and gives the
// arguments that are left, in their order. A malformed option word takes no
// effect; the first is noted for RefuseMalformedOption, the others in force.
std::vector<std::string> TakeOptions(std::span<const std::string> arguments);

// Raises 2 when an option word was malformed: the error trap then names it.
void RefuseMalformedOption();

}  // namespace eventsync
