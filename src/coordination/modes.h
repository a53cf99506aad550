// The three modes of a run. Each is entered with NodeNumber set and NetDir
// known and returns how it ended, when its work is done or a wait was ended by
// a key or the time limit, for the program's common end; a failure goes to the
// error trap instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coordination/ending.h"

namespace eventsync {

// A node's side of the event: waits for the hold request in its record,
// acknowledges it and holds with a running clock until it is released or a key
// is pressed.
Ending NodeMode();

// The controller before its event work: asks nodes 2 to NodeNumber to hold and
// waits until they have acknowledged or a key is pressed.
Ending HoldMode();

// The controller after its event work: releases nodes 2 to NodeNumber.
Ending ReleaseMode();

// The steps of the modes, each run alone by the unit tests.
// Reads the node's record until it holds the hold request, again whenever the
// flag file can have changed; false when the time limit came first.
bool WaitForHold();
// Holds: the clock kept current at `clock_column` of row 12 and every key taken
// as it comes, the record read once a five-second slice, until the record reads
// cleared, a key comes or the time limit passes.
Ending Holding(float clock_column);
// Reads the records of nodes 2 to NodeNumber until every one reads the
// acknowledgement, a key comes or the time limit passes, again whenever the
// flag file can have changed or a key can be waiting. The log tells each
// answer with the time since `asked_at` (SinceStart), when the requests were
// written.
Ending AckWait(std::chrono::nanoseconds asked_at);
// What a record adds to the acknowledgement sum: its number less one.
double AckTerm(std::string_view record);
// What the row below the controller's messages shows with /NODES:: "Waiting
// for 3 of 7: 3 5 8", the nodes in `waiting` of `of`, as many as a row holds.
std::string UnansweredText(const std::vector<std::int32_t>& waiting, std::size_t of);

}  // namespace eventsync
