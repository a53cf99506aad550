// The program's one failure type. Every operation that fails throws it with the
// error code (1 to 255) that the error trap shows; nothing catches it but the trap.
#pragma once

namespace eventsync {

struct Failure {
  int code;
};

// Abandons the current work and hands `code` to the error trap.
[[noreturn]] inline void Raise(int code) { throw Failure{code}; }

}  // namespace eventsync
