// Everything the program remembers from one step to the next, in one place:
// the console's screen and colours, the command line, the values the modes
// share, the one open file. It lives with the console, the lowest layer of the
// program that keeps any of it; ResetProgramState puts all of it back as it is
// at the start of a run.
#pragma once

#include <cstddef>
#include <string>

#include "platform/files.h"
#include "terminal/screen.h"

namespace eventsync {

// The console's state, process-wide: what the screen shows (cells, cursor, the
// pending column, the cursor's visibility) and the colours of the next write.
struct ConsoleState {
  Screen screen;
  int foreground = 7;
  int background = 0;
  // What ClockText last gave, so that a clock wait can tell that the text has
  // changed since it was drawn.
  std::string last_clock_text;
};

// What ReadTextLine has read ahead of the text file in file slot 1.
struct TextInput {
  char buffer[4096];
  std::size_t position = 0;
  std::size_t length = 0;
  bool ended = false;  // the end of the file or a Ctrl-Z was reached
};

struct ProgramState {
  ConsoleState Console;
  // The command line as the program reads it, once, after the configuration.
  std::string CommandText;
  // The number given with the option, never above NODE_LIMIT: the node's own
  // number in node mode, the highest node number in hold and release mode.
  float NodeNumber = 0;
  // The directory of the node flag file in PCBoard's form, ending in a backslash.
  std::string NetDir;
  // File slot 1, the program's one open file: PCBOARD.DAT during the lookup,
  // the node flag file from its opening to the end.
  FileHandle FileSlot1 = kNoFile;
  TextInput SlotInput;
  // The record buffer of the flag file, FlagText's one byte: the last record
  // read or written, a zero byte right after the opening.
  char RecordBuffer = '\0';
};

extern ProgramState Program;

// Puts the whole state back as it is at the start of a run: a blank screen in
// 7 on 0, the cursor hidden at row 1, column 1, no file open, nothing read.
// A file still open is forgotten, not closed: it belongs to whoever opened it.
void ResetProgramState();

}  // namespace eventsync
