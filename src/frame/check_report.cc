#include "frame/check_report.h"

#include <algorithm>
#include <cstdint>

#include "console/visible_text.h"
#include "terminal/cp437.h"

namespace eventsync {
namespace {

constexpr std::size_t kWidth = 79;       // the longest line, but for a long word
constexpr std::size_t kLabelWidth = 15;  // the column where a fact's value starts, less 1

// `text` broken at blanks into lines of at most kWidth columns, the first
// after `first`, the others after `others`; each line ended by "\n". The blanks
// inside a line stay as they are; those at a break go.
std::string Wrapped(std::string_view text, std::string_view first = "",
                    std::string_view others = "  ") {
  std::string lines;
  std::string line(first);
  bool empty = true;  // no word on `line` yet
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t word_start = std::min(text.find_first_not_of(' ', start), text.size());
    const std::size_t word_end = std::min(text.find(' ', word_start), text.size());
    const std::string_view blanks = text.substr(start, word_start - start);
    const std::string_view word = text.substr(word_start, word_end - word_start);
    start = word_end;
    if (word.empty()) break;
    if (!empty && line.size() + blanks.size() + word.size() > kWidth) {
      lines += line + "\n";
      line = others;
      empty = true;
    }
    if (!empty) line += blanks;
    line += word;
    empty = false;
  }
  return lines + line + "\n";
}

}  // namespace

// A fact: its label, and its value from the column after kLabelWidth on,
// the lines it takes after the first indented as far. The value may hold
// text from outside (paths, a variable, the mounts): its control characters
// are shown, so that it sends the terminal nothing and breaks no line.
void Fact(Report& report, std::string_view label, std::string_view value) {
  std::string first(label);
  first.resize(std::max(kLabelWidth, first.size() + 1), ' ');
  report.facts += Wrapped(VisibleText(value), first, std::string(kLabelWidth, ' '));
}

// A finding: what is wrong and why it matters, and what to do about it; its
// texts from outside shown as a fact's are.
std::string Finding(std::string_view kind, std::string_view what, std::string_view to_do) {
  return Wrapped(VisibleText(std::string(kind) + ": " + std::string(what))) +
         Wrapped(VisibleText("What to do: " + std::string(to_do)), "  ");
}

void Note(Report& report, std::string_view what, std::string_view to_do) {
  report.notes.push_back(Finding("Note", what, to_do));
}

void Problem(Report& report, std::string_view what, std::string_view to_do) {
  report.problems.push_back(Finding("Problem", what, to_do));
}

void Warning(Report& report, std::string_view what, std::string_view to_do) {
  report.warnings.push_back(Finding("Warning", what, to_do));
}

// A text of PCBoard's (code page 437) as UTF-8, every byte as the PC shows
// it, but for the control characters, which are shown as "\xHH" as in every
// other line of the report.
std::string Shown(std::string_view pcboard_text) {
  std::string text;
  for (char c : pcboard_text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 32 || byte == 127) {
      text += VisibleText(std::string_view(&c, 1));
    } else {
      text += Cp437Glyph(byte);
    }
  }
  return text;
}

// A text of PCBoard's that holds LFs, as the lines that it would be with CR LF,
// each shown with its "\x0A": the one that holds the byte at `at`, two before
// it and one after, "..." standing for any others.
std::vector<std::string> ShownAtFeeds(std::string_view pcboard_text, std::size_t at) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < pcboard_text.size();) {
    const std::size_t end = std::min(pcboard_text.find('\n', start), pcboard_text.size() - 1) + 1;
    lines.push_back(pcboard_text.substr(start, end - start));
    start = end;
  }
  std::size_t line = 0;
  while (line + 1 < lines.size() && at >= lines[line].size()) at -= lines[line++].size();
  const std::size_t first = line < 2 ? 0 : line - 2;
  const std::size_t last = std::min(line + 1, lines.size() - 1);
  std::vector<std::string> shown;
  if (first > 0) shown.push_back("...");
  for (std::size_t i = first; i <= last; ++i) shown.push_back(Shown(lines[i]));
  if (last + 1 < lines.size()) shown.push_back("...");
  return shown;
}

// A fact whose value, after `prefix`, is text of PCBoard's: where it holds
// LFs, each ends a line of the value, around the byte at `at`, as ShownAtFeeds
// gives them.
void PcboardFact(Report& report, std::string_view label, std::string_view prefix,
                 std::string_view pcboard_text, std::size_t at) {
  if (pcboard_text.find('\n') == std::string_view::npos) {
    Fact(report, label, std::string(prefix) + Shown(pcboard_text));
    return;
  }
  const std::vector<std::string> lines = ShownAtFeeds(pcboard_text, at);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Fact(report, i == 0 ? label : "", i == 0 ? std::string(prefix) + lines[i] : lines[i]);
  }
}

}  // namespace eventsync
