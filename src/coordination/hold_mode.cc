#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/number_text.h"
#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/flag_file.h"
#include "coordination/modes.h"
#include "coordination/nodes.h"

namespace eventsync {
namespace {

// The row below the messages that tells, with /NODES:, which nodes have not
// answered yet.
constexpr float kUnansweredRow = 14;
// The longest text that a row can hold centred.
constexpr std::size_t kLongestRowText = 78;

// What the controller's wait knows of one node.
struct NodeAnswer {
  float node;  // as the node loop counts it
  std::int32_t record;
  bool answered = false;  // its record read the acknowledgement in the last pass
  bool logged = false;    // the log has told of its answer
  int asked_in = 0;       // the flag file (FlagFileReplacements) it was last asked in
};

// Tells the log of a node's answer, with the seconds since the requests were
// written, at `asked_at`.
void LogAnswer(const NodeAnswer& node, std::chrono::nanoseconds asked_at) {
  const double seconds = std::chrono::duration<double>(SinceStart() - asked_at).count();
  char after[32];
  std::snprintf(after, sizeof after, "%.3f", seconds);
  LogLine("record " + std::to_string(node.record) + ": node " + std::to_string(node.record) +
          " acknowledged after " + after + " s");
}

// What the log's last line adds at the time limit: the nodes whose records
// did not read the acknowledgement in the last pass ("; not answered: 3 5").
std::string NotAnsweredText(const std::vector<NodeAnswer>& nodes) {
  std::string text;
  for (const NodeAnswer& answer : nodes) {
    if (!answer.answered) text += " " + std::to_string(answer.record);
  }
  return text.empty() ? "" : "; not answered:" + text;
}

// Reads the records of `nodes` for a pass of the wait into `records`, a byte
// each, with one read of them all (of one record as ever, with two nodes), so
// that a controller of many nodes costs a file server what one node costs.
// False when the file did not answer, and every record reads a zero byte.
bool ReadPass(const std::vector<NodeAnswer>& nodes, std::string& records) {
  records.clear();
  return nodes.empty() || ReadFlagRange(nodes.front().record, nodes.back().record, records);
}

// In a flag file that took the place of the one the requests were written
// into, the nodes whose `records`, as the pass read them there, do not read
// the acknowledgement are asked again, each run of neighbours with one write,
// so that the answers read are not written over. One that answers between
// the read and the write, and so is asked again, holds already: it answers
// again within its next slice. Should yet another file take the place of this
// one meanwhile, the next pass reads that one and asks there.
void AskAgain(std::vector<NodeAnswer>& nodes, std::string& records) {
  const int file = FlagFileReplacements();
  const auto unasked = [&](std::size_t i) {
    return nodes[i].asked_in != file && records[i] != FLAG_ACKNOWLEDGED.front();
  };
  for (std::size_t first = 0; first < nodes.size() && FlagFileReplacements() == file; ++first) {
    if (!unasked(first)) continue;
    std::size_t last = first;
    while (last + 1 < nodes.size() && unasked(last + 1)) ++last;
    WriteFlagRange(nodes[first].record, nodes[last].record, FLAG_HOLD);
    std::fill(records.begin() + first, records.begin() + last + 1, FLAG_HOLD.front());
    first = last;
  }
  for (NodeAnswer& answer : nodes) answer.asked_in = file;
}

}  // namespace

std::string UnansweredText(const std::vector<std::int32_t>& waiting, std::size_t of) {
  if (waiting.empty()) return "Every node has answered";
  std::string text =
      "Waiting for " + std::to_string(waiting.size()) + " of " + std::to_string(of) + ":";
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const std::string number = " " + std::to_string(waiting[i]);
    const std::size_t room = i + 1 == waiting.size() ? 0 : 4;  // for " ..." after it
    if (text.size() + number.size() + room > kLongestRowText) {
      text += " ...";
      break;
    }
    text += number;
  }
  return text;
}

Ending HoldMode() {
  PrintCentered(kLightRed, kBlack, 12,
                "Nodes 1 through" + FormatNumber(NodeNumber()) + " are set up to wait");
  OpenFlagFile();
  // Whatever a record held, from this run or an earlier one, becomes a request.
  WriteEveryNode(FLAG_HOLD);
  const std::chrono::nanoseconds asked_at = SinceStart();
  PrintCentered(
      kLightRed, kBlack, 12,
      "Waiting for nodes 1 through " + TrimLeft(FormatNumber(NodeNumber())) + " to respond");
  PrintCentered(kLightRed, kBlack, 24, "Press any key to force exit");
  return AckWait(asked_at);
}

Ending AckWait(std::chrono::nanoseconds asked_at) {
  std::vector<NodeAnswer> nodes;  // in the order of the node loop
  const int first_file = FlagFileReplacements();
  ForEachNode([&](float node) {
    nodes.push_back({node, RoundToInt32(node), false, false, first_file});
  });
  const bool show_unanswered = InstallationNodes() > NODE_LIMIT && !nodes.empty();
  bool first_pass = true;
  bool stop = false;
  Ending ending = Ending::kDone;
  while (!stop) {
    float AckSum = 0;
    bool every_one = true;
    bool answers_changed = first_pass;
    std::string records;
    // Only what the file gave is asked again: a read that failed knows nothing.
    if (ReadPass(nodes, records)) AskAgain(nodes, records);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      NodeAnswer& answer = nodes[i];
      const std::string_view record(&records[i], 1);
      AckSum = ToSingle(AckSum + AckTerm(record));
      const bool answered = record == FLAG_ACKNOWLEDGED;
      answers_changed = answers_changed || answered != answer.answered;
      answer.answered = answered;
      if (answer.answered && !answer.logged) {
        answer.logged = true;
        LogAnswer(answer, asked_at);
      }
      every_one = every_one && answer.answered;
    }
    first_pass = false;
    // For two nodes the sum of each record less one ends the wait. With more,
    // a "0" and a "2" would cancel out in it: every record must read the
    // acknowledgement as well, which for two comes to the same.
    if (AckSum == 0 && every_one) stop = true;
    if (show_unanswered && answers_changed) {
      std::vector<std::int32_t> waiting;
      for (const NodeAnswer& answer : nodes) {
        if (!answer.answered) waiting.push_back(answer.record);
      }
      PrintCentered(kLightRed, kBlack, kUnansweredRow, UnansweredText(waiting, nodes.size()));
    }
    // Polled in every pass, also in one whose sum already ends the wait; the
    // nodes' answers, if they came in the same pass, are what the run did.
    if (!PollKey().empty() && !stop) {
      stop = true;
      ending = Ending::kKey;
    }
    if (!stop && WaitEndedAtTimeLimit()) {
      stop = true;
      ending = Ending::kTimeLimit;
      NoteEndDetail(ending, NotAnsweredText(nodes));
    }
    if (!stop) SleepUntilFlagChange(true);
  }
  return ending;
}

double AckTerm(std::string_view record) {
  // A digit is its own value; this spares the waiting loop the full number rule
  // for the records it reads on every pass.
  if (record.size() == 1 && record[0] >= '0' && record[0] <= '9') return record[0] - '0' - 1;
  return ParseNumber(record) - 1;
}

}  // namespace eventsync
