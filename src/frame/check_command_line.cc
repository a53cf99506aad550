/*
 * Works out what a run with the same command line would do and puts it into the report, without
 * starting a mode. CheckCommandLine gathers the options in force first, since they help decide
 * whether there is anything to say. It then looks for a mode option in the joined words, reads its
 * number, and has NodeModeText or NodesFrom2 word the outcome. Failures raised while a number is
 * read are caught and become findings, so that the caller can go on to the configuration and the
 * flag file.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "console/number_text.h"
#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/nodes.h"
#include "frame/check_report.h"
#include "frame/options.h"
#include "frame/startup.h"
#include "platform/failure.h"

namespace eventsync {
namespace {

// A node number as the program writes it in the log: "2", ".5".
std::string NumberText(float node) { return TrimLeft(FormatNumber(node)); }

// The nodes from 2 to `highest` that hold and release mode serve, as ForEachNode counts
// them: "node 2", "nodes 2 to 5"; "no node" below 2.
std::string NodesFrom2(float highest) {
  if (highest < 2) return "no node";
  // A fraction reaches no further node: 4.5 gives "nodes 2 to 4", and 2.9 gives "node 2".
  const float last = std::floor(highest);
  return last == 2 ? "node 2" : "nodes 2 to " + NumberText(last);
}

// Node mode's number, what it makes of it, and what keeps it from serving a
// node at an event.
std::string NodeModeText(Report& report, float node) {
  const std::string number = NumberText(node);
  std::int32_t record = 0;
  ErrorCode failure = ErrorCode::kNone;
  try {
    record = RoundToInt32(node);
    // Records count from 1, so 0 or less is a failure even when the rounding raises nothing; both
    // ways of failing meet in `failure`.
    if (record < 1) failure = ErrorCode::kBadRecordNumber;
  } catch (const Failure& raised) {
    failure = raised.code;
  }
  const std::string to_do =
      "give this node's own number after /NODE:, 2 or above, such as /NODE:2.";
  if (failure != ErrorCode::kNone) {
    Problem(report,
            "node mode as node " + number +
                " has no record in the flag file: a run with this command line fails with " +
                ErrorText(failure) + " as soon as it reads its record.",
            to_do);
    return "node mode, as node " + number + ", which has no record";
  }
  // Tests the rounded record, not the number given, so 1.2 is warned about just as 1 is.
  if (record == 1) {
    Warning(report,
            "node mode as node 1 waits in record 1, the controller's, which no /DOWN: asks to "
            "hold: the node holds at no event, and waits until a key or its time limit ends it.",
            to_do);
  }
  const std::string text = "node mode, as node " + number;
  // The record is named only where rounding changed the number: 2 gives "as node 2", 2.3 gives "as
  // node 2.3, in record 2".
  return static_cast<float>(record) == node ? text : text + ", in record " + std::to_string(record);
}

}  // namespace

// How a run takes the words of the command line that the options left, and
// the options in force, when the line holds more than /CHECK.
void CheckCommandLine(Report& report, std::span<const std::string> words) {
  const RunOptions& options = Options();
  const int nodes = InstallationNodes();
  std::vector<std::string> in_force;
  if (const auto limit = TimeLimit()) {
    const auto seconds = limit->count();
    in_force.push_back("/TIMEOUT:" + std::to_string(seconds) + " (a time limit of " +
                       std::to_string(seconds) + (seconds == 1 ? " second)" : " seconds)"));
  }
  if (options.errorlevel) in_force.push_back("/ERRORLEVEL (the exit status tells how a run ends)");
  // Compares values, not whether the option was given: /NODES:2 equals the default and is not
  // listed.
  if (nodes != NODE_LIMIT) {
    in_force.push_back("/NODES:" + std::to_string(nodes) + " (node numbers up to " +
                       std::to_string(nodes) + " are served)");
  }
  if (!LogPath().empty()) {
    in_force.push_back("/LOG:" + LogPath() + " (a line for each step, appended to it)");
  }
  // A refused word alone is enough to go on, since it makes the run fail.
  if (words.empty() && in_force.empty() && options.refusals.empty()) return;

  const std::string text = ReadCommandText(words);
  const std::string_view option = ModeOptionIn(text);
  if (option.empty()) {
    Fact(report, "Command line",
         options.refusals.empty() ? "no mode: a run with these words only shows the banner and ends"
                                  : "no mode");
  } else {
    float node = 0;
    ErrorCode failure = ErrorCode::kNone;
    try {
      node = NodeNumberIn(text, option);
    } catch (const Failure& raised) {
      failure = raised.code;
    }
    const std::string mode = option == "/NODE:"   ? "node mode"
                             : option == "/DOWN:" ? "hold mode"
                                                  : "release mode";
    if (failure != ErrorCode::kNone) {
      Fact(report, "Command line",
           std::string(option) + " " + mode +
               ", but its number cannot be read: " + ErrorText(failure));
      Problem(report,
              "the number after " + std::string(option) +
                  " cannot be read as a node number: a run with this command line fails with " +
                  ErrorText(failure) + ".",
              "write it as a plain whole number, such as " + std::string(option) + "2.");
    } else {
      std::string said = std::string(option) + NumberText(node) + ": ";
      if (option == "/NODE:") {
        // May add a problem or warning before the fact below is written; the report keeps them
        // apart from the facts, so the order does not show.
        said += NodeModeText(report, node);
      } else if (option == "/DOWN:") {
        said += mode + ", asks " + NodesFrom2(node) + " to hold";
      } else {
        said += mode + ", releases " + NodesFrom2(node);
      }
      // Above the installation's nodes a number counts as the highest of them.
      std::string_view given = text;
      given.remove_prefix(given.find(option) + option.size());
      const float number = ToSingle(ParseNumber(given));
      // `node` is already limited, hence the second reading: with /DOWN:9 and two nodes, 9 > 2
      // adds "the line says 9, which counts as 2".
      if (number > node) {
        said +=
            "; the line says " + NumberText(number) + ", which counts as " + NumberText(node) +
            (nodes == NODE_LIMIT ? " without /NODES:" : " with /NODES:" + std::to_string(nodes));
      }
      Fact(report, "Command line", said);
    }
  }
  for (std::size_t i = 0; i < in_force.size(); ++i) {
    // The empty label is padded to the label column, so later options line up under the first.
    Fact(report, i == 0 ? "Options" : "", in_force[i]);
  }
  // Reported whatever the mode came to; each refusal is a problem, so one is enough to set `stops`
  // in CheckInstallation's result.
  for (const Refusal& refusal : options.refusals) {
    Problem(report,
            (refusal.word.empty()
                 ? refusal.why
                 : "the word " + refusal.word + " would be refused (" + refusal.why + ")") +
                ": a run with this command line fails with " + ErrorText(ErrorCode::kSyntaxError) +
                " before it reads anything.",
            "correct the word in the batch line.");
  }
}

}  // namespace eventsync
