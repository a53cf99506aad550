#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/number_text.h"
#include "console/state.h"
#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/flag_file.h"
#include "coordination/modes.h"
#include "coordination/node_loop.h"
#include "coordination/program.h"

namespace eventsync {
namespace {

// Tells the log once of each node whose record reads the acknowledgement, with
// the seconds since the requests were written.
void LogAcknowledgement(float node, std::vector<bool>& seen) {
  if (FlagText() != FLAG_ACKNOWLEDGED) return;
  const auto record = static_cast<std::size_t>(RoundToInt32(node));
  if (seen.size() <= record) seen.resize(record + 1);
  if (seen[record]) return;
  seen[record] = true;
  const double seconds = std::chrono::duration<double>(SinceStart() - Program.RequestTime).count();
  char after[32];
  std::snprintf(after, sizeof after, "%.3f", seconds);
  LogLine("record " + std::to_string(record) + ": node " + std::to_string(record) +
          " acknowledged after " + after + " s");
}

}  // namespace

void HoldMode() {
  PrintCentered(12, 0, 12,
                "Nodes 1 through" + FormatNumber(Program.NodeNumber) + " are set up to wait");
  OpenFlagFile();
  // Whatever a record held, from this run or an earlier one, becomes a request.
  ForEachNode([](float node) { WriteFlag(node, FLAG_HOLD); });
  Program.RequestTime = SinceStart();
  PrintCentered(
      12, 0, 12,
      "Waiting for nodes 1 through " + TrimLeft(FormatNumber(Program.NodeNumber)) + " to respond");
  PrintCentered(12, 0, 24, "Press any key to force exit");
  AckWait();
}

void AckWait() {
  // The nodes whose acknowledgement the log has told of, by record number.
  std::vector<bool> seen;
  bool stop = false;
  while (!stop) {
    float AckSum = 0;
    ForEachNode([&](float node) {
      ReadFlag(node);
      AckSum = ToSingle(AckSum + AckTerm(FlagText()));
      LogAcknowledgement(node, seen);
    });
    if (AckSum == 0) stop = true;
    // Polled in every pass, also in one whose sum already ends the wait; the
    // nodes' answers, if they came in the same pass, are what the run did.
    if (!PollKey().empty() && !stop) {
      stop = true;
      Program.RunEnding = Ending::kKey;
    }
    if (!stop && TimeIsUp()) {
      stop = true;
      EndWaitAtTimeLimit();
    }
    if (!stop) SleepUntilFlagChange(true);
  }
}

double AckTerm(std::string_view record) {
  // A digit is its own value; this spares the waiting loop the full number rule
  // for the records it reads on every pass.
  if (record.size() == 1 && record[0] >= '0' && record[0] <= '9') return record[0] - '0' - 1;
  return ParseNumber(record) - 1;
}

}  // namespace eventsync
