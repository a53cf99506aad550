// The real terminal, keyboard and clock of a Linux process. The terminal is taken
// at the first call of any function here (saved state, raw mode, hidden cursor,
// autowrap off, signal handlers; SIGINT ignored) and handed back by
// RestoreTerminal or, on a terminating signal or an exit without it, by a
// handler that restores the saved state and then lets the process end as it
// would have. The alternate screen is not used: what was drawn stays on view.
#pragma once

#include <cstddef>

#include "platform/host.h"
#include "platform/screen.h"

namespace eventsync {

// Brings the terminal up to date with `screen` with one write() of what changed;
// nothing when it already shows it. After a resize the terminal is redrawn
// whole, as much of it as fits. Output that is not a terminal gets nothing yet;
// the screen is kept for the end.
void ShowOnTerminal(const Screen& screen);
// Leaves `screen` on view, restores the saved terminal state and shows the cursor
// at the screen's cursor (the pending column 81 at column 80). Output that is not
// a terminal gets the screen as 25 lines of plain UTF-8 text instead. Idempotent;
// afterwards nothing here touches the terminal or the keyboard again.
void RestoreTerminal(const Screen& screen);
// True when standard input and standard output are both terminals.
bool TerminalIsConsole();
// Up to `capacity` bytes that standard input has ready; 0 when none. Never waits,
// and makes no system call while nothing has come from a terminal or a pipe.
std::size_t ReadKeyboardBytes(unsigned char* buffer, std::size_t capacity);
// True once standard input is not a terminal and has reached its end.
bool KeyboardAtEnd();
// The local time of day to the hundredth.
TimeOfDay LocalTimeOfDay();

}  // namespace eventsync
