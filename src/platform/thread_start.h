// What a thread of the program's own (the watchdog, the log's writer) is to
// run, the same on every system: each system's StartQuietThread hands it over
// to the thread it starts.
#pragma once

namespace eventsync {

struct ThreadStart {
  void (*run)(void*);
  void* argument;
};

// Runs what `start` (a ThreadStart made with new, now the thread's) says,
// once it is deleted.
inline void RunThreadStart(void* start) {
  const ThreadStart what = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  what.run(what.argument);
}

}  // namespace eventsync
