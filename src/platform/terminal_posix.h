// The real terminal, keyboard and clock of a Linux process. The terminal is taken
// at the first call (saved state, raw mode, hidden cursor, signal handlers) and
// handed back by RestoreTerminal or, on a terminating signal, by the handler.
#pragma once

#include <cstddef>

#include "platform/host.h"
#include "platform/screen.h"

namespace eventsync {

// Brings the terminal up to date with `screen` with one write() of what changed;
// nothing when it already shows it. Output that is not a terminal gets nothing.
void ShowOnTerminal(const Screen& screen);
// Leaves `screen` on view, restores the saved terminal state and shows the cursor
// at the screen's cursor. Output that is not a terminal gets the screen as 25
// lines of plain UTF-8 text instead. Idempotent.
void RestoreTerminal(const Screen& screen);
// True when standard input and standard output are both terminals.
bool TerminalIsConsole();
// Up to `capacity` bytes that standard input has ready; 0 when none. Never waits.
std::size_t ReadKeyboardBytes(unsigned char* buffer, std::size_t capacity);
// True once standard input is not a terminal and has reached its end.
bool KeyboardAtEnd();
// The local time of day to the hundredth.
TimeOfDay LocalTimeOfDay();

}  // namespace eventsync
