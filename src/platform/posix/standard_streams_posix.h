// Standard input, output and error as the program found them at its start.
#pragma once

namespace eventsync {

// Opens each of standard input, output and error that is closed on the null
// device, as the first act of the process, so that no file the program opens
// later takes the number 0, 1 or 2: the flag file read as keystrokes, or the
// final screen written into it. Remembers which were closed.
void OpenClosedStandardStreams();

// True when the standard stream `fd` (0, 1 or 2) was closed at the start.
bool ClosedAtStart(int fd);

}  // namespace eventsync
