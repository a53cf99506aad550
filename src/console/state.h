// Everything the program remembers from one step to the next, in one place:
// the console's screen and colours, the command line, the values the modes
// share, the one open file. It lives with the console, the lowest layer of the
// program that keeps any of it; ResetProgramState puts all of it back as it is
// at the start of a run.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/failure.h"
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

// The options beyond the mode: whole words of the command line, each in any
// letter case, taken out of it before the mode option is looked for.
struct RunOptions {
  std::optional<std::chrono::seconds> time_limit;  // /TIMEOUT:seconds
  bool errorlevel = false;                         // /ERRORLEVEL: the exit status tells
  std::string log_path;                            // /LOG:path; empty without a log
  bool help = false;                               // --help, -h or /?: the usage text
  bool version = false;                            // --version: the name and the version
  bool check = false;  // /CHECK: a report on the installation; nothing is changed
  // /NODES:n, 2 to 999: the installation's nodes, the highest number served and
  // the records that /CHECK reports.
  int nodes = 2;
  // What was wrong with the first option word that was malformed, for the
  // error trap's row 12; empty when none was.
  std::string_view refusal;
};

// How a run ended, in order of gravity: the exit status with /ERRORLEVEL.
enum class Ending {
  kDone = 0,       // its work done
  kKey = 1,        // a key ended a wait
  kTimeLimit = 2,  // the time limit ended a wait
  kFailure = 3,    // the error trap
};

// How the open flag file stands.
struct FlagFileState {
  // The failure that began an outage, ridden out while the run has a time
  // limit; kNone while the file answers.
  ErrorCode outage = ErrorCode::kNone;
  bool reopen = false;    // the file is to be opened again before the next transfer
  bool unopened = false;  // an outage at the start kept it from being opened at all
  bool gone = false;      // no file stands at its path: it is looked for again and again
  FileWatch folder;       // while gone, how a file's appearing at its path is noticed
  std::optional<std::chrono::nanoseconds> looked;  // when the path was last looked at
  int replacements = 0;  // how often another file at the path took the open one's place
  std::chrono::nanoseconds quiet_since{};  // when this program last opened or wrote it
};

// What the log of a run has done so far.
struct LogState {
  bool started = false;                  // its first line is written
  ErrorCode failure = ErrorCode::kNone;  // the first failure to write it
  bool last_line_lost = false;           // its last lines were not written in the time allowed
  FilePlace flag_file;                   // the place it must never take, once known
};

struct ProgramState {
  ConsoleState Console;
  RunOptions Options;
  // The steady clock at the program's start, from which the time limit counts.
  std::chrono::nanoseconds StartTime{};
  Ending RunEnding = Ending::kDone;
  bool EndBegun = false;                      // Finish or the error trap has begun the end
  ErrorCode TrappedError = ErrorCode::kNone;  // what the error trap received
  // The mode option as the program took it ("/NODE:2"), "-" before one is known.
  std::string ModeOption = "-";
  // The command line as the program reads it, once, after the configuration.
  std::string CommandText;
  // The number given with the option, never above NODE_LIMIT (or the number
  // of nodes of /NODES:): the node's own number in node mode, the highest
  // node number in hold and release mode.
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
  FlagFileState FlagFile;
  // The steady clock when the hold requests were written, for the log.
  std::chrono::nanoseconds RequestTime{};
  LogState Log;
};

extern ProgramState Program;

// Puts the whole state back as it is at the start of a run: a blank screen in
// 7 on 0, the cursor hidden at row 1, column 1, no file open, nothing read.
// A file still open is forgotten, not closed: it belongs to whoever opened it.
void ResetProgramState();

}  // namespace eventsync
