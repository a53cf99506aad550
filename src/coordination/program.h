// The few values the whole program shares.
#pragma once

#include <string>

#include "platform/files.h"

namespace eventsync {

// The largest node number any option yields: the program serves nodes 1 and 2.
constexpr float NODE_LIMIT = 2;

// The number given with the option, never above NODE_LIMIT: the node's own
// number in node mode, the highest node number in hold and release mode.
extern float NodeNumber;

// The directory of the node flag file in PCBoard's form, ending in a backslash.
extern std::string NetDir;

// File slot 1, the program's one open file: PCBOARD.DAT during the lookup, the
// node flag file from its opening to the end.
extern FileHandle FileSlot1;

// Closes file slot 1; nothing when it holds no file.
void CloseFileSlot1();

}  // namespace eventsync
