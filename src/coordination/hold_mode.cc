#include <string>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/number_text.h"
#include "console/state.h"
#include "coordination/flag_file.h"
#include "coordination/modes.h"
#include "coordination/node_loop.h"
#include "coordination/program.h"

namespace eventsync {

void HoldMode() {
  PrintCentered(12, 0, 12,
                "Nodes 1 through" + FormatNumber(Program.NodeNumber) + " are set up to wait");
  OpenFlagFile();
  // Whatever a record held, from this run or an earlier one, becomes a request.
  ForEachNode([](float node) { WriteFlag(node, FLAG_HOLD); });
  PrintCentered(
      12, 0, 12,
      "Waiting for nodes 1 through " + TrimLeft(FormatNumber(Program.NodeNumber)) + " to respond");
  PrintCentered(12, 0, 24, "Press any key to force exit");
  AckWait();
}

void AckWait() {
  bool stop = false;
  while (!stop) {
    float AckSum = 0;
    ForEachNode([&](float node) {
      ReadFlag(node);
      AckSum = ToSingle(AckSum + AckTerm(FlagText()));
    });
    if (AckSum == 0) stop = true;
    // Polled in every pass, also in one whose sum already ends the wait.
    if (!PollKey().empty()) stop = true;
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
