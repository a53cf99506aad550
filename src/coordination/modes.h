// The three modes of a run. Each is entered with NodeNumber set and NetDir
// known, and ends in Finish (or in the error trap); none returns.
#pragma once

#include <string_view>

namespace eventsync {

// A node's side of the event: waits for the hold request in its record,
// acknowledges it and holds with a running clock until it is released or a key
// is pressed.
[[noreturn]] void NodeMode();

// The controller before its event work: asks nodes 2 to NodeNumber to hold and
// waits until they have acknowledged or a key is pressed.
[[noreturn]] void HoldMode();

// The controller after its event work: releases nodes 2 to NodeNumber.
[[noreturn]] void ReleaseMode();

// The steps of the modes, for tests.
// Reads the node's record without pause until it holds the hold request.
void WaitForHold();
// Holds: the clock redrawn at `clock_column` of row 12 and the keyboard polled
// without pause, the record read once a five-second slice, until the record
// reads cleared or a key comes.
void Holding(float clock_column);
// Reads the records of nodes 2 to NodeNumber without pause until their
// acknowledgements sum up, or a key comes.
void AckWait();
// What a record adds to the acknowledgement sum: its number less one.
double AckTerm(std::string_view record);

}  // namespace eventsync
