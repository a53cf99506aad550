// Where the node flag file lives: the directory that PCBOARD.DAT gives for
// USERNET.DAT.
#pragma once

#include <cstddef>
#include <string>

#include "platform/failure.h"

namespace eventsync {

// Reads PCBOARD.DAT from the current directory up to the first line that holds
// "USERNET.DAT" and sets NetDir to the text in front of it, ending in a
// backslash. Raises 62 when no line holds it, the file's codes otherwise.
void FindNetDir();

// What the lookup of FindNetDir found, for a caller that reports a failure
// instead of raising it.
struct NetDirLookup {
  ErrorCode failure = ErrorCode::kNone;  // the first failure; kNone when all went well
  std::string line;                      // the first line that holds "USERNET.DAT"
  std::size_t line_number = 0;           // its number, counted from 1; 0 when none was found
  std::string net_dir;                   // NetDir as it follows from that line
};

// The lookup of FindNetDir, step for step, that gives its first failure
// instead of raising it: file slot 1 closed, PCBOARD.DAT opened into it and
// read up to the first line that holds "USERNET.DAT", the slot closed again.
// After a failure nothing more is done: a file still in the slot stays there
// for its closing, as the error trap would find it.
NetDirLookup LookUpNetDir();

// Forgets what ReadTextLine has read ahead, as at the start of a run; each
// lookup starts afresh too.
void ResetConfiguration();

// The next line of the text file in file slot 1: ended by a carriage return
// (with a line feed after it), a Ctrl-Z or the end of the file; zero bytes
// dropped. Raises 62 when no byte is left, 5 for a line beyond 32767 bytes.
std::string ReadTextLine();

}  // namespace eventsync
