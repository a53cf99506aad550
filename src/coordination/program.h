// What every mode shares: the node limit, file slot 1's closing, the end of a
// wait at the time limit.
#pragma once

#include <string_view>

#include "platform/failure.h"

namespace eventsync {

// The largest node number any option yields, unless /NODES: names another: the
// program serves nodes 1 and 2.
constexpr float NODE_LIMIT = 2;

// Closes file slot 1; nothing when it holds no file. Raises the close's failure.
void CloseFileSlot1();
// Closes file slot 1 as CloseFileSlot1 does, and gives the close's failure
// instead of raising it; kNone when it holds no file.
ErrorCode EmptyFileSlot1();

// What row 24 shows, in the colours of the prompt it replaces, once the time
// limit has ended a wait.
constexpr std::string_view kTimeLimitReached = "Time limit reached";

// Ends a mode's wait at the time limit: row 24 says so in the colours of the
// mode's prompt, and the run ends as by the time limit.
void EndWaitAtTimeLimit();

}  // namespace eventsync
