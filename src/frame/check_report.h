// The pieces of /CHECK's report: facts, notes, problems and warnings, each
// wrapped to the report's width with the text from outside made visible; and
// the report's part on the command line.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eventsync {

// The report as it grows: the facts in the order they are found, then the
// notes (what is right only on some installations, to be read before the
// advice that follows), the problems (each would stop an event) and the
// warnings (each would go wrong for another node, or surprise).
struct Report {
  std::string facts;
  std::vector<std::string> notes;
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// A fact: its label, and its value from the column after the labels on, the
// lines it takes after the first indented as far; its control characters shown.
void Fact(Report& report, std::string_view label, std::string_view value);
// A finding: what is wrong and why it matters, and what to do about it.
std::string Finding(std::string_view kind, std::string_view what, std::string_view to_do);
void Note(Report& report, std::string_view what, std::string_view to_do);
void Problem(Report& report, std::string_view what, std::string_view to_do);
void Warning(Report& report, std::string_view what, std::string_view to_do);
// A text of PCBoard's (code page 437) as UTF-8, its control characters as "\xHH".
std::string Shown(std::string_view pcboard_text);
// The lines of a PCBoard text that holds LFs, around the byte at `at`.
std::vector<std::string> ShownAtFeeds(std::string_view pcboard_text, std::size_t at);
// A fact whose value, after `prefix`, is text of PCBoard's, a line for each
// of its LFs around the byte at `at`.
void PcboardFact(Report& report, std::string_view label, std::string_view prefix,
                 std::string_view pcboard_text, std::size_t at);

// How a run takes the words of the command line that the options left, and
// the options in force, when the line holds more than /CHECK.
void CheckCommandLine(Report& report, std::span<const std::string> words);

}  // namespace eventsync
