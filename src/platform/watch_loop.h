// The watchdog's loop, the same on every system: from a moment on, a check
// every tenth of a second, on the thread that runs it, for as long as the
// process lives.
#pragma once

#include <chrono>
#include <new>
#include <thread>

namespace eventsync {

// What a watchdog's thread is to do: from when, and what.
struct WatchPlan {
  std::chrono::nanoseconds from;
  void (*check)();
};

// Sleeps until the steady time `plan->from` (std::chrono::steady_clock, as the
// systems' clocks read it), then calls `plan->check` every tenth of a second,
// never returning. Meant for a thread of its own, which `plan` (a WatchPlan,
// made with new) is handed over to.
[[noreturn]] inline void RunWatch(void* plan) {
  const WatchPlan watch = *static_cast<WatchPlan*>(plan);
  delete static_cast<WatchPlan*>(plan);
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(watch.from)));
  for (;;) {
    watch.check();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Process::Watch on every system: RunWatch of `from` and `check` on a thread
// that `start_thread` (the system's StartQuietThread) starts; false when no
// thread, or no memory for the plan, can be had.
inline bool StartWatch(std::chrono::nanoseconds from, void (*check)(),
                       bool (*start_thread)(void (*run)(void*), void* argument)) {
  WatchPlan* plan = new (std::nothrow) WatchPlan{from, check};
  if (plan && start_thread(RunWatch, plan)) return true;
  delete plan;
  return false;
}

}  // namespace eventsync
