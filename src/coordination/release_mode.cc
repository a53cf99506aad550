#include "console/centred_line.h"
#include "console/number_text.h"
#include "coordination/flag_file.h"
#include "coordination/modes.h"
#include "coordination/nodes.h"

namespace eventsync {

Ending ReleaseMode() {
  PrintCentered(kLightRed, kBlack, 12,
                "Nodes 1 through" + FormatNumber(NodeNumber()) + " are now cleared to run");
  OpenFlagFile();
  // Written whatever the record held: nothing is read first.
  WriteEveryNode(FLAG_CLEARED);
  return Ending::kDone;
}

}  // namespace eventsync
