#include "frame/options.h"

#include <charconv>
#include <string_view>

#include "console/state.h"
#include "platform/failure.h"

namespace eventsync {
namespace {

constexpr long kLongestTimeLimit = 604800;  // a week

// `word` in capitals, for comparing with an option's name.
std::string Capitals(std::string_view word) {
  std::string text(word);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A whole number of digits alone from `lowest` to `highest`, or -1.
long WholeNumber(std::string_view text, long lowest, long highest) {
  long value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.starts_with('+') ||
      value < lowest || value > highest) {
    return -1;
  }
  return value;
}

// True when `word`, in capitals `upper`, is the option `name`: the name alone,
// or the name, a colon and what follows it, which is then `value`.
bool IsOption(std::string_view word, std::string_view upper, std::string_view name, bool& has_value,
              std::string_view& value) {
  if (!upper.starts_with(name)) return false;
  if (upper.size() == name.size()) {
    has_value = false;
    return true;
  }
  if (upper[name.size()] != ':') return false;
  has_value = true;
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
  for (const std::string& word : arguments) {
    const std::string upper = Capitals(word);
    bool has_value = false;
    std::string_view value;
    if (IsOption(word, upper, "/TIMEOUT", has_value, value)) {
      const long seconds = has_value ? WholeNumber(value, 1, kLongestTimeLimit) : -1;
      if (seconds < 0) {
        Refuse("/TIMEOUT: needs a whole number of seconds, 1 to 604800");
      } else {
        options.time_limit = std::chrono::seconds(seconds);
      }
    } else if (IsOption(word, upper, "/ERRORLEVEL", has_value, value)) {
      if (has_value) {
        Refuse("/ERRORLEVEL takes no value");
      } else {
        options.errorlevel = true;
      }
    } else if (IsOption(word, upper, "/LOG", has_value, value)) {
      if (!has_value || value.empty()) {
        Refuse("/LOG: needs the path of a log file");
      } else {
        options.log_path = std::string(value);
      }
    } else if (IsOption(word, upper, "/CHECK", has_value, value)) {
      if (has_value) {
        Refuse("/CHECK takes no value");
      } else {
        options.check = true;
      }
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
