// The system's own implementation of each seam, made at its first use. The
// folder of each system (posix/, windows/) defines them; only the host and
// those implementations include this.
#pragma once

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/wait.h"

namespace eventsync {

Display& SystemDisplay();
Keyboard& SystemKeyboard();
Clock& SystemClock();
Files& SystemFiles();
Wait& SystemWait();
Process& SystemProcess();

}  // namespace eventsync
