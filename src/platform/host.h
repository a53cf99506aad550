// The seam between the program and the operating system: terminal, keyboard,
// clock and files. The program reaches the machine only through TheHost(); tests
// install a fake with SetHost().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/screen.h"

namespace eventsync {

struct TimeOfDay {
  int hours;       // 0-23
  int minutes;     // 0-59
  int seconds;     // 0-59
  int hundredths;  // 0-99
};

// A file the host has opened; the program keeps at most one (file slot 1).
using FileHandle = int;
constexpr FileHandle kNoFile = -1;

class Host {
 public:
  virtual ~Host() = default;

  // Terminal. Brings the display up to date with `screen`; writes nothing when
  // the display already shows it.
  virtual void Show(const Screen& screen) = 0;
  // Hands the terminal back as it was found, with `screen` left on view and
  // the cursor shown. Called once, at the very end.
  virtual void Restore(const Screen& screen) = 0;
  // True when keyboard input and screen output both are the interactive terminal.
  virtual bool IsConsole() = 0;
  // Ends the process with exit code 0. Called once, after Restore.
  [[noreturn]] virtual void EndProcess() = 0;

  // Keyboard. Copies up to `capacity` bytes the keyboard has sent into `buffer`
  // and returns their number; 0 when none is waiting. Never waits.
  virtual std::size_t ReadKeyboard(unsigned char* buffer, std::size_t capacity) = 0;
  // True once no keystroke can ever come (redirected input at its end).
  virtual bool KeyboardEnded() = 0;

  // Clock: the local time of day.
  virtual TimeOfDay LocalTime() = 0;

  // Files. Every failure is raised as Failure with the program's error code.
  // Opens PCBOARD.DAT of the current directory for shared reading.
  virtual FileHandle OpenConfiguration() = 0;
  // Reads the next bytes of a file opened by OpenConfiguration; 0 at its end.
  virtual std::size_t ReadNext(FileHandle file, char* buffer, std::size_t capacity) = 0;
  // Opens, creating it empty when missing, the file that `pcboard_path` names in
  // PCBoard's form (drive letter, backslashes): read/write, else write-only,
  // else read-only; shared, never truncated, never locked.
  virtual FileHandle OpenShared(std::string_view pcboard_path) = 0;
  // Reads the byte at `offset` into `byte` with one transfer, past every cache
  // that could hide another node's write; false when the file ends at or
  // before `offset`.
  virtual bool ReadByteAt(FileHandle file, std::int64_t offset, std::uint8_t& byte) = 0;
  // Writes `byte` at `offset` with one transfer, at once; returns the number of
  // bytes written (0 when the medium is full).
  virtual std::size_t WriteByteAt(FileHandle file, std::int64_t offset, std::uint8_t byte) = 0;
  // Closes a file.
  virtual void Close(FileHandle file) = 0;
};

// The host in use: the real machine unless a test has installed another.
Host& TheHost();
// Installs `host` (not owned) for all later calls; nullptr puts the real one back.
void SetHost(Host* host);

// Ends the process through the host in use.
[[noreturn]] inline void ExitProcess() {
  TheHost().EndProcess();
  std::abort();  // no host comes back from EndProcess
}

}  // namespace eventsync
