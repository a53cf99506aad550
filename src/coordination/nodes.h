// The nodes a run serves: the number given with the mode option, and how many
// nodes the installation has.
#pragma once

#include "console/number_text.h"

namespace eventsync {

// The largest node number any option yields, unless /NODES: names another: the
// program serves nodes 1 and 2.
constexpr float NODE_LIMIT = 2;

// The number given with the mode option, never above the installation's nodes:
// the node's own number in node mode, the highest node number in hold and
// release mode; 0 before the mode is known.
float NodeNumber();
void SetNodeNumber(float node);

// The installation's nodes (/NODES:n, 2 to 999): the highest node number
// served and the records that /CHECK reports; NODE_LIMIT without the option.
int InstallationNodes();
void SetInstallationNodes(int nodes);

// Puts both back as they are at the start of a run.
void ResetNodes();

// Runs `body` for each node from 2 to NodeNumber in ascending order: a single
// counter from 2, tested against a copy of NodeNumber before every pass, the
// first included, and stored plus one after it. With NodeNumber 2 the body
// runs once, for node 2; below 2 not at all.
template <typename Body>
void ForEachNode(Body body) {
  for (float node = 2, limit = NodeNumber(); node <= limit; node = ToSingle(node + 1.0)) body(node);
}

}  // namespace eventsync
