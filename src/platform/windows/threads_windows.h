// The program's own threads beside its main one (the watchdog, the log's
// writer), as this system starts them.
#pragma once

namespace eventsync {

// Starts `run(argument)` on a thread of its own with a small stack; false
// when no thread can be had.
bool StartQuietThread(void (*run)(void*), void* argument);

}  // namespace eventsync
