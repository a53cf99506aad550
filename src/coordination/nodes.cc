#include "coordination/nodes.h"

#include <vector>

#include "coordination/flag_file.h"

namespace eventsync {
namespace {

float node_number = 0;
int installation_nodes = static_cast<int>(NODE_LIMIT);

}  // namespace

float NodeNumber() { return node_number; }

void SetNodeNumber(float node) { node_number = node; }

int InstallationNodes() { return installation_nodes; }

void SetInstallationNodes(int nodes) { installation_nodes = nodes; }

void ResetNodes() {
  node_number = 0;
  installation_nodes = static_cast<int>(NODE_LIMIT);
}

void WriteEveryNode(std::string_view value) {
  std::vector<float> nodes;
  ForEachNode([&](float node) { nodes.push_back(node); });
  if (nodes.size() == 1) {
    WriteFlag(nodes.front(), value);
  } else if (nodes.size() > 1) {
    WriteFlagRange(RoundToInt32(nodes.front()), RoundToInt32(nodes.back()), value);
  }
}

}  // namespace eventsync
