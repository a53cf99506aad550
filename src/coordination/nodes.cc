/*
 * Keeps the run's two node settings exactly as given, so callers must keep them in range.
 */
#include "coordination/nodes.h"

namespace eventsync {
namespace {

// While this is 0, ForEachNode makes no pass.
float node_number = 0;
int installation_nodes = static_cast<int>(NODE_LIMIT);

}  // namespace

float NodeNumber() { return node_number; }

void SetNodeNumber(float node) { node_number = node; }

int InstallationNodes() { return installation_nodes; }

void SetInstallationNodes(int nodes) { installation_nodes = nodes; }

void ResetNodes() {
  // These values must match the initialisers above.
  node_number = 0;
  installation_nodes = static_cast<int>(NODE_LIMIT);
}

}  // namespace eventsync
