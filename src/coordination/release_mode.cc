#include "console/centred_line.h"
#include "console/number_text.h"
#include "console/state.h"
#include "coordination/flag_file.h"
#include "coordination/modes.h"
#include "coordination/node_loop.h"
#include "coordination/program.h"

namespace eventsync {

void ReleaseMode() {
  PrintCentered(12, 0, 12,
                "Nodes 1 through" + FormatNumber(Program.NodeNumber) + " are now cleared to run");
  OpenFlagFile();
  // Written whatever the record held: nothing is read first.
  ForEachNode([](float node) { WriteFlag(node, FLAG_CLEARED); });
}

}  // namespace eventsync
