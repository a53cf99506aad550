// The terminal of a Linux process, as the keyboard and the wait of this platform
// need it. The terminal is taken at its first use (saved modes, raw input, hidden
// cursor, autowrap off, signal handlers; SIGINT and SIGPIPE ignored) and handed
// back by Restore or, on a terminating signal or an exit without it, by a handler
// that restores the saved state and then lets the process end as it would have.
// The alternate screen is not used: what was drawn stays on view.
#pragma once

#include <signal.h>

namespace eventsync {

// Takes the terminal if that has not happened yet.
void TakeTerminal();

// The signal mask to sleep with: the program's own, with the signals that the
// terminal answers (a resize, a continue after a stop) let through. Outside a
// sleep they are held off, so that one arriving just before a sleep still ends it.
const sigset_t& SleepMask();

}  // namespace eventsync
