// The machine the program runs on: one implementation of each seam, held
// together. The system's own serves the program; a test puts a fake in its
// place, all six seams at once, so that no seam of one host ever meets a seam
// of another.
#pragma once

#include <cstdlib>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace eventsync {

struct Host {
  Display* display;
  Keyboard* keyboard;
  Clock* clock;
  Files* files;
  Wait* wait;
  Process* process;
};

// The host in use: the system's own until UseHost puts another in its place.
const Host& TheHost();
// Puts `host` (not owned) in use and returns the host that was in use.
Host UseHost(const Host& host);
// The system's own seams, each made at its first use.
Host SystemHost();

// Ends the process with exit code `status` through the host in use.
[[noreturn]] inline void EndProcess(int status) {
  TheHost().process->End(status);
  std::abort();  // no process comes back from End
}

}  // namespace eventsync
