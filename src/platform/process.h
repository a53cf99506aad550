// The process itself: its end.
#pragma once

#include <cstdlib>

namespace eventsync {

class Process {
 public:
  virtual ~Process() = default;

  // Ends the process with exit code 0. Called once, after the terminal was
  // handed back; everything is written by then.
  [[noreturn]] virtual void End() = 0;
};

// The process in use: the system's own unless a test has put another in its place.
Process& TheProcess();
// Puts `process` (not owned) in place of the system's; nullptr puts it back.
void UseProcess(Process* process);
// The system's own process.
Process& SystemProcess();

// Ends the process through the one in use.
[[noreturn]] inline void EndProcess() {
  TheProcess().End();
  std::abort();  // no process comes back from End
}

}  // namespace eventsync
