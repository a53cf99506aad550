// The program's own threads beside its main one (the watchdog, the log's
// writer), as this system starts them.
#pragma once

namespace eventsync {

// Starts `run(argument)` on a detached thread of its own, with a small stack
// and every signal held off on it, so that signals keep reaching the
// program's own thread: a termination signal's handler must never run beside
// the thread that hands the terminal back. False when no thread can be had
// (a tight memory limit, too many threads).
bool StartQuietThread(void (*run)(void*), void* argument);

}  // namespace eventsync
