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

// A word of the command line that a run refuses, and why: a near miss of an
// option ("did you mean /TIMEOUT:?"), a word that a line with the new options
// does not take, or a malformed value (then `word` is empty and `why` says
// what the option needs).
struct Refusal {
  std::string word;
  std::string why;
};

// What the options ask of the run's start and end; the others are handed to
// the layer that reads them (the time limit, the log, the installation's nodes).
struct RunOptions {
  bool errorlevel = false;  // /ERRORLEVEL: the exit status tells
  bool help = false;        // --help, -h or /?: the usage text
  bool version = false;     // --version: the name and the version
  bool check = false;       // /CHECK: a report on the installation; nothing is changed
  // The line holds one of the options beyond the mode (/TIMEOUT:, /ERRORLEVEL,
  // /LOG:, /NODES:, /CHECK), and is read strictly.
  bool strict = false;
  // Every word that a run refuses, in the order of the line; the first is
  // the one the error trap names.
  std::vector<Refusal> refusals;
};

// The options as TakeOptions took them.
const RunOptions& Options();
// Puts them back as they are at the start of a run: none given.
void ResetOptions();

// What row 12 shows for `refusal`: the word, its control characters made
// visible and shortened with "..." so that the whole text fits a centred row,
// then why it is refused.
std::string RefusalText(const Refusal& refusal);

// Takes the option words out of `arguments` and gives the arguments that are
// left, in their order: the time limit, the log with the options in force and
// the installation's nodes go to their layers, the rest is kept for Options().
// A malformed option word takes no effect, and the others stay in force.
// Every word that a run refuses is noted for RefuseMalformedOption, in order:
// - on any line, a word that holds an option's text after its first
//   character ("/DOWN:2/TIMEOUT:600");
// - on a line with one of the options beyond the mode, any word but those
//   options, one mode word (/NODE:, /DOWN: or /UP: at its start, in any letter
//   case) and, right after a mode word that ends at its colon, one number;
// - on any other line, only a near miss of an option's name ("/DWON:2",
//   "/TIMOUT:600", "/TIMEOUT 600"); the modes' own names are never one.
std::vector<std::string> TakeOptions(std::span<const std::string> arguments);

// Raises 2 when a word of the command line was refused: the error trap then
// names the first, and the run ends with exit status 3.
void RefuseMalformedOption();

}  // namespace eventsync
