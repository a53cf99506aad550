// The time limit of a run (/TIMEOUT:), counted on the host's steady clock from
// the program's start, and the calls into the file system that a watchdog may
// end the program in place of, should a frozen server never answer one.
#pragma once

#include <chrono>
#include <optional>

namespace eventsync {

// Notes the program's start on this thread, the program's own: the time limit
// counts from here, and no file-system call is under way.
void NoteStart();
// Sets the run's time limit (/TIMEOUT:seconds); nothing means none.
void SetTimeLimit(std::optional<std::chrono::seconds> limit);
// The run's time limit; nothing without one.
std::optional<std::chrono::seconds> TimeLimit();
// Puts the time limit back as it is at the start of a run: none, counted from 0.
void ResetTimeLimit();
// The steady time since the program's start.
std::chrono::nanoseconds SinceStart();
// True once the run's time limit has passed; never without one.
bool TimeLimitReached();
// What is left of the time limit: kForever without one, zero once it has passed.
std::chrono::nanoseconds TimeLeft();
// The steady time (Clock::SteadyTime) at which the time limit passes; only for
// a run that has one.
std::chrono::nanoseconds TimeLimitAt();

// Marks a call into the file system for as long as it lives. A call that the
// watchdog took over never comes back to the program: its end is the
// watchdog's, and the program's thread sleeps until the process is gone.
// Calls made on other threads than the program's own are not marked.
class FileSystemCall {
 public:
  FileSystemCall();
  ~FileSystemCall();
  FileSystemCall(const FileSystemCall&) = delete;
  FileSystemCall& operator=(const FileSystemCall&) = delete;
};

// `call()`, marked as a call into the file system for as long as it runs.
// Nothing that may fail or draw runs inside one: a taken-over call must not
// come back with a failure for the error trap.
template <typename Call>
auto InFileSystem(Call call) {
  FileSystemCall during;
  return call();
}

// For the watchdog, called again and again: true when the program's thread has
// been inside the same file-system call since the last time it asked, which
// then never returns to it; false otherwise.
bool TakeOverFileSystemCall();

}  // namespace eventsync
