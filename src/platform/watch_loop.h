// The watchdog's loop, the same on every system: from a moment on, a check
// every tenth of a second, on the thread that runs it, for as long as the
// process lives.
#pragma once

#include <chrono>
#include <thread>

namespace eventsync {

// Sleeps until the steady time `from` (std::chrono::steady_clock, as the
// systems' clocks read it), then calls `check` every tenth of a second, never
// returning. Meant for a thread of its own.
[[noreturn]] inline void RunWatch(std::chrono::nanoseconds from, void (*check)()) {
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(from)));
  for (;;) {
    check();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace eventsync
