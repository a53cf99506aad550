#include "frame/options.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <string_view>

#include "console/number_text.h"
#include "console/time_limit.h"
#include "console/visible_text.h"
#include "coordination/event_log.h"
#include "coordination/nodes.h"
#include "platform/failure.h"

namespace eventsync {
namespace {

RunOptions options;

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
  if (options.refusal.empty()) options.refusal = refusal;
}

// The options in force, as they are written on the command line, for the
// log's first line.
std::string OptionsInForce(const std::optional<std::chrono::seconds>& time_limit, int nodes,
                           const std::string& log_path) {
  std::string text;
  auto add = [&text](std::string_view word) {
    if (!text.empty()) text += ' ';
    text += word;
  };
  if (time_limit) add("/TIMEOUT:" + std::to_string(time_limit->count()));
  if (options.errorlevel) add("/ERRORLEVEL");
  if (nodes != NODE_LIMIT) add("/NODES:" + std::to_string(nodes));
  if (!log_path.empty()) add("/LOG:" + log_path);
  return text.empty() ? "none" : text;
}

}  // namespace

const RunOptions& Options() { return options; }

void ResetOptions() { options = RunOptions{}; }

std::vector<std::string> TakeOptions(std::span<const std::string> arguments) {
  options = RunOptions{};
  std::optional<std::chrono::seconds> time_limit;
  int nodes = static_cast<int>(NODE_LIMIT);
  std::string log_path;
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
        time_limit = std::chrono::seconds(seconds);
      }
    } else if (upper == "/ERRORLEVEL") {
      options.errorlevel = true;
    } else if (IsValued(word, upper, "/NODES", value)) {
      const long count = WholeNumber(value, 2, kMostNodes);
      if (count < 0) {
        Refuse("/NODES: needs a whole number of nodes, 2 to 999");
      } else {
        nodes = static_cast<int>(count);
      }
    } else if (IsValued(word, upper, "/LOG", value)) {
      if (value.empty()) {
        Refuse("/LOG: needs the path of a log file");
      } else if (HoldsControlCharacter(value)) {
        // A file so named would be made, and shown raw wherever it is listed.
        Refuse("/LOG: needs a path without control characters");
      } else {
        log_path = std::string(value);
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
  SetTimeLimit(time_limit);
  SetInstallationNodes(nodes);
  SetLog(log_path, OptionsInForce(time_limit, nodes, log_path));
  return left;
}

void RefuseMalformedOption() {
  if (!options.refusal.empty()) Raise(ErrorCode::kSyntaxError);
}

}  // namespace eventsync
