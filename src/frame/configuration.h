// Where the node flag file lives: the directory that PCBOARD.DAT gives for
// USERNET.DAT.
#pragma once

#include <string>

namespace eventsync {

// Reads PCBOARD.DAT from the current directory up to the first line that holds
// "USERNET.DAT" and sets NetDir to the text in front of it, ending in a
// backslash. Raises 62 when no line holds it, the file's codes otherwise.
void FindNetDir();

// The next line of the text file in file slot 1: ended by a carriage return
// (with a line feed after it), a Ctrl-Z or the end of the file; zero bytes
// dropped. Raises 62 when no byte is left, 5 for a line beyond 32767 bytes.
std::string ReadTextLine();

}  // namespace eventsync
