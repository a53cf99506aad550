// What every mode shares: the node limit, and file slot 1's closing.
#pragma once

namespace eventsync {

// The largest node number any option yields: the program serves nodes 1 and 2.
constexpr float NODE_LIMIT = 2;

// Closes file slot 1; nothing when it holds no file.
void CloseFileSlot1();

}  // namespace eventsync
