#include "frame/options.h"

#include <charconv>
#include <string_view>

#include "console/number_text.h"
#include "console/state.h"
#include "console/visible_text.h"
#include "platform/failure.h"

namespace eventsync {
namespace {

constexpr long kLongestTimeLimit = 604800;  // a week
constexpr long kMostNodes = 999;

// A whole number of digits alone from `lowest` to `highest`, or -1.
long WholeNumber(std::string_view text, long lowest, long highest) {
  long value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign but a minus, which no option's range admits.
  if (error != std::errc() || end != text.data() + text.size() || value < lowest ||
      value > highest) {
    return -1;
  }
  return value;
}

// True when `word`, in capitals `upper`, is the option `name` followed by a
// colon; what follows the colon, in its own letter case, is then `value`.
bool IsValued(std::string_view word, std::string_view upper, std::string_view name,
              std::string_view& value) {
  if (!upper.starts_with(name) || upper.size() == name.size() || upper[name.size()] != ':') {
    return false;
  }
  value = word.substr(name.size() + 1);
  return true;
}

void Refuse(std::string_view refusal) {
  if (Program.Options.refusal.empty()) Program.Options.refusal = refusal;
}

}  // namespace

std::vector<std::string> TakeOptions(std::span<const std::string> arguments) {
  RunOptions& options = Program.Options;
  std::vector<std::string> left;
  // Only the words of the options' own forms are theirs: "/TIMEOUT" without
  // its colon, or "/ERRORLEVEL:1", is none, and stays in the command line,
  // where it meant nothing before either.
  for (const std::string& word : arguments) {
    const std::string upper = Capitals(word);
    std::string_view value;
    if (IsValued(word, upper, "/TIMEOUT", value)) {
      const long seconds = WholeNumber(value, 1, kLongestTimeLimit);
      if (seconds < 0) {
        Refuse("/TIMEOUT: needs a whole number of seconds, 1 to 604800");
      } else {
        options.time_limit = std::chrono::seconds(seconds);
      }
    } else if (upper == "/ERRORLEVEL") {
      options.errorlevel = true;
    } else if (IsValued(word, upper, "/NODES", value)) {
      const long nodes = WholeNumber(value, 2, kMostNodes);
      if (nodes < 0) {
        Refuse("/NODES: needs a whole number of nodes, 2 to 999");
      } else {
        options.nodes = static_cast<int>(nodes);
      }
    } else if (IsValued(word, upper, "/LOG", value)) {
      if (value.empty()) {
        Refuse("/LOG: needs the path of a log file");
      } else if (HoldsControlCharacter(value)) {
        // A file so named would be made, and shown raw wherever it is listed.
        Refuse("/LOG: needs a path without control characters");
      } else {
        options.log_path = std::string(value);
      }
    } else if (upper == "/CHECK") {
      options.check = true;
    } else if (upper == "--HELP" || upper == "-H" || upper == "/?") {
      options.help = true;
    } else if (upper == "--VERSION") {
      options.version = true;
    } else {
      left.push_back(word);
    }
  }
  return left;
}

void RefuseMalformedOption() {
  if (!Program.Options.refusal.empty()) Raise(ErrorCode::kSyntaxError);
}

}  // namespace eventsync
