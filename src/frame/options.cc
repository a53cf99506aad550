#include "frame/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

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

// The program's option names, and how far a word's name may stray from one
// to be taken for a near miss of it: one edit for the short names, two for
// the long. UP is too short to have near misses.
struct OptionName {
  std::string_view name;
  std::string_view word;  // the option as it is to be written
  int most_edits;
  bool valued;               // written with a colon and a value
  bool mode;                 // a mode option, which the mode search finds wherever it stands
  std::string_view example;  // the option written with a value, for a colon left out
};
constexpr std::array<OptionName, 8> kOptionNames{{
    {"LOG", "/LOG:", 1, true, false, "/LOG:event.log"},
    {"NODES", "/NODES:", 1, true, false, "/NODES:7"},
    {"CHECK", "/CHECK", 1, false, false, ""},
    {"NODE", "/NODE:", 1, true, true, ""},
    {"DOWN", "/DOWN:", 1, true, true, ""},
    {"TIMEOUT", "/TIMEOUT:", 2, true, false, "/TIMEOUT:600"},
    {"ERRORLEVEL", "/ERRORLEVEL", 2, false, false, ""},
    {"UP", "/UP:", 0, true, true, ""},
}};

// The options beyond the mode as they stand in a word, in capitals.
constexpr std::array<std::string_view, 5> kNewOptionTexts{"/TIMEOUT:", "/ERRORLEVEL",
                                                          "/LOG:", "/NODES:", "/CHECK"};
constexpr std::array<std::string_view, 3> kModeTexts{"/NODE:", "/DOWN:", "/UP:"};

// The edits that turn `from` into `to`: a letter added, dropped or changed, or
// two neighbours swapped.
int Edits(std::string_view from, std::string_view to) {
  const std::size_t n = from.size();
  const std::size_t m = to.size();
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const int change = from[i - 1] == to[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

// The option that the word `upper` (in capitals) is a near miss of, if any.
// Its name is the letters after a leading "/", "-" or "--", up to the first
// byte that is no letter. It is a near miss when it is none of the program's
// names and strays from one by no more edits than that one allows, the
// nearest first; or when it is the name of an option beyond the mode in
// another form than the option's own: after "-" or "--", with its colon
// missing ("/TIMEOUT 600"), or with anything after a name that takes no value
// ("/CHECK:", "/ERRORLEVEL2", a carriage return from a DOS batch). A mode's
// own name never is one, however it is written ("/NODE", "/NODE2", "/down").
// Gives why the word is refused.
std::optional<std::string> NearMissOf(std::string_view upper) {
  std::size_t start = 0;
  if (upper.starts_with("--")) {
    start = 2;
  } else if (upper.starts_with('-') || upper.starts_with('/')) {
    start = 1;
  } else {
    return std::nullopt;
  }
  std::size_t end = start;
  while (end < upper.size() && upper[end] >= 'A' && upper[end] <= 'Z') ++end;
  const std::string_view name = upper.substr(start, end - start);
  const bool colon = end < upper.size() && upper[end] == ':';
  const bool more = end < upper.size();
  for (const OptionName& option : kOptionNames) {
    if (name != option.name) continue;
    if (option.mode) return std::nullopt;
    if (!upper.starts_with('/') || (!option.valued && more && !colon)) {
      return "did you mean " + std::string(option.word) + "?";
    }
    if (option.valued && !colon) return "needs its colon, as in " + std::string(option.example);
    if (!option.valued && colon) return "is written without a colon: " + std::string(option.word);
    return std::nullopt;
  }
  std::optional<std::string> nearest;
  int fewest = 3;
  for (const OptionName& option : kOptionNames) {
    const int edits = Edits(name, option.name);
    if (edits <= option.most_edits && edits < fewest) {
      fewest = edits;
      nearest = "did you mean " + std::string(option.word) + "?";
    }
  }
  return nearest;
}

// True when `upper` holds one of `texts` after its first byte.
template <std::size_t N>
std::optional<std::string_view> TextInside(std::string_view upper,
                                           const std::array<std::string_view, N>& texts) {
  for (std::string_view text : texts) {
    if (upper.find(text, 1) != std::string_view::npos) return text;
  }
  return std::nullopt;
}

// Why a line refuses the word left after the options are taken out, if it
// does. `mode_seen` and `number_due` carry what the words before it were.
// `next` says that the word stands right after the one before it on the line.
std::optional<std::string> WhyRefused(const std::string& word, bool strict, bool next,
                                      bool& mode_seen, bool& number_due) {
  const std::string upper = Capitals(word);
  const bool number_allowed = std::exchange(number_due, false) && next;
  if (const auto inside = TextInside(upper, kNewOptionTexts)) {
    return std::string(*inside) + " must be a word of its own";
  }
  if (auto near_miss = NearMissOf(upper)) return near_miss;
  if (!strict) return std::nullopt;
  for (std::string_view mode : kModeTexts) {
    if (!upper.starts_with(mode)) continue;
    // The mode search reads the whole line: a mode inside the word would be
    // a second one, which might even win.
    if (mode_seen || TextInside(upper, kModeTexts)) {
      return std::string("a second mode option: give one of /NODE:, /DOWN: and /UP:");
    }
    mode_seen = true;
    number_due = upper.size() == mode.size();
    return std::nullopt;
  }
  if (number_allowed && IsNumberText(word)) return std::nullopt;
  if (TextInside(upper, kModeTexts)) return std::string("a mode option must begin its word");
  return std::string("not an option of eventsync (see eventsync --help)");
}

// The longest text that a row holds centred.
constexpr std::size_t kLongestRowText = 78;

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

std::string RefusalText(const Refusal& refusal) {
  if (refusal.word.empty()) return refusal.why;
  std::string word = VisibleText(refusal.word);
  const std::size_t room = kLongestRowText - std::min(kLongestRowText, refusal.why.size() + 2);
  if (word.size() > room) {
    std::size_t cut = room < 3 ? 0 : room - 3;
    // Never inside a control character's "\xHH".
    const std::size_t escape = word.rfind('\\', cut);
    if (escape != std::string::npos && cut - escape < 4 && word.compare(escape, 2, "\\x") == 0) {
      cut = escape;
    }
    word = word.substr(0, cut) + "...";
  }
  return word + ": " + refusal.why;
}

void ResetOptions() { options = RunOptions{}; }

namespace {

// The values of the options that other layers read, as the words give them.
struct OptionValues {
  std::optional<std::chrono::seconds> time_limit;
  int nodes = static_cast<int>(NODE_LIMIT);
  std::string log_path;
};

// Takes `word` when it is an option word in its own form, into `values` or
// the options; a malformed value takes no effect and gives its refusal in
// `malformed`. False when the word is none: "/TIMEOUT" without its colon, or
// "/ERRORLEVEL:1", is left for the refusals of the words left.
bool TakeOptionWord(const std::string& word, OptionValues& values, std::string& malformed) {
  const std::string upper = Capitals(word);
  std::string_view value;
  if (IsValued(word, upper, "/TIMEOUT", value)) {
    const long seconds = WholeNumber(value, 1, kLongestTimeLimit);
    if (seconds < 0) {
      malformed = "/TIMEOUT: needs a whole number of seconds, 1 to 604800";
    } else {
      values.time_limit = std::chrono::seconds(seconds);
    }
  } else if (upper == "/ERRORLEVEL") {
    options.errorlevel = true;
  } else if (IsValued(word, upper, "/NODES", value)) {
    const long count = WholeNumber(value, 2, kMostNodes);
    if (count < 0) {
      malformed = "/NODES: needs a whole number of nodes, 2 to 999";
    } else {
      values.nodes = static_cast<int>(count);
    }
  } else if (IsValued(word, upper, "/LOG", value)) {
    if (value.empty()) {
      malformed = "/LOG: needs the path of a log file";
    } else if (HoldsControlCharacter(value)) {
      // A file so named would be made, and shown raw wherever it is listed.
      malformed = "/LOG: needs a path without control characters";
    } else {
      values.log_path = std::string(value);
    }
  } else if (upper == "/CHECK") {
    options.check = true;
  } else {
    return false;
  }
  // Any option beyond the mode, malformed or not, makes the line strict.
  options.strict = true;
  return true;
}

}  // namespace

std::vector<std::string> TakeOptions(std::span<const std::string> arguments) {
  options = RunOptions{};
  OptionValues values;
  std::vector<std::string> left;
  std::vector<std::size_t> left_at;  // where each word left stands on the line
  // Every refusal by where its word stands, for the refusals' order.
  std::vector<std::pair<std::size_t, Refusal>> refused;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string& word = arguments[at];
    const std::string upper = Capitals(word);
    std::string malformed;
    if (upper == "--HELP" || upper == "-H" || upper == "/?") {
      options.help = true;
    } else if (upper == "--VERSION") {
      options.version = true;
    } else if (!TakeOptionWord(word, values, malformed)) {
      left.push_back(word);
      left_at.push_back(at);
    } else if (!malformed.empty()) {
      refused.push_back({at, Refusal{"", malformed}});
    }
  }
  bool mode_seen = false;
  bool number_due = false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const bool next = i > 0 && left_at[i] == left_at[i - 1] + 1;
    if (auto why = WhyRefused(left[i], options.strict, next, mode_seen, number_due)) {
      // An empty word is named as the quotes that made it.
      refused.push_back({left_at[i], Refusal{left[i].empty() ? "\"\"" : left[i], std::move(*why)}});
    }
  }
  std::stable_sort(refused.begin(), refused.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [where, refusal] : refused) options.refusals.push_back(std::move(refusal));
  SetTimeLimit(values.time_limit);
  SetInstallationNodes(values.nodes);
  SetLog(values.log_path, OptionsInForce(values.time_limit, values.nodes, values.log_path));
  return left;
}

void RefuseMalformedOption() {
  if (options.refusals.empty()) return;
  NoteEndDetail(Ending::kFailure,
                " reading the command line: " + RefusalText(options.refusals.front()));
  Raise(ErrorCode::kSyntaxError);
}

}  // namespace eventsync
