// The process itself: its end.
#pragma once

namespace eventsync {

class Process {
 public:
  virtual ~Process() = default;

  // Ends the process with exit code 0. Called once, after the terminal was
  // handed back; everything is written by then.
  [[noreturn]] virtual void End() = 0;
};

}  // namespace eventsync
