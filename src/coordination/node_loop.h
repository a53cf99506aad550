// The loop of hold and release mode over the nodes the controller serves.
#pragma once

#include "console/number_text.h"
#include "console/state.h"
#include "coordination/program.h"

namespace eventsync {

// Runs `body` for each node from 2 to NodeNumber in ascending order: a single
// counter from 2, tested against a copy of NodeNumber before every pass, the
// first included, and stored plus one after it. With NodeNumber 2 the body
// runs once, for node 2; below 2 not at all.
template <typename Body>
void ForEachNode(Body body) {
  for (float node = 2, limit = Program.NodeNumber; node <= limit; node = ToSingle(node + 1.0))
    body(node);
}

}  // namespace eventsync
