#include "console/time_limit.h"

#include <atomic>
#include <thread>

#include "platform/host.h"
#include "platform/wait.h"

namespace eventsync {
namespace {

// Where the program's thread is, as the watchdog sees it: 0 while it works,
// the number of the file-system call it is inside, or kTakenOver. Not part of
// the program's state: it is how two threads meet, and belongs to neither.
constexpr unsigned long kTakenOver = ~0ul;
std::atomic<unsigned long> inside{0};
// The program's thread, and what only it touches: the calls begun, and how
// deep it is in one. The calls of other threads (the watchdog's) are theirs.
std::thread::id program_thread;
unsigned long calls_begun = 0;
int depth = 0;
// The thread that took a call over: the program's own only where a fake
// watchdog is called inside the call, in the unit tests.
std::atomic<std::thread::id> taker;

// The run's limit, and the steady time of the program's start that it counts from.
std::optional<std::chrono::seconds> time_limit;
std::chrono::nanoseconds start_time{};

[[noreturn]] void SleepForEver() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::chrono::nanoseconds SteadyTime() { return TheHost().clock->SteadyTime(); }

}  // namespace

void NoteStart() {
  start_time = SteadyTime();
  program_thread = std::this_thread::get_id();
  inside = 0;
  depth = 0;
}

void SetTimeLimit(std::optional<std::chrono::seconds> limit) { time_limit = limit; }

std::optional<std::chrono::seconds> TimeLimit() { return time_limit; }

void ResetTimeLimit() {
  time_limit.reset();
  start_time = std::chrono::nanoseconds::zero();
}

std::chrono::nanoseconds SinceStart() { return SteadyTime() - start_time; }

std::chrono::nanoseconds TimeLimitAt() {
  return start_time + time_limit.value_or(std::chrono::seconds(0));
}

bool TimeLimitReached() { return time_limit && SteadyTime() >= TimeLimitAt(); }

std::chrono::nanoseconds TimeLeft() {
  if (!time_limit) return kForever;
  const std::chrono::nanoseconds left = TimeLimitAt() - SteadyTime();
  return left > std::chrono::nanoseconds::zero() ? left : std::chrono::nanoseconds::zero();
}

FileSystemCall::FileSystemCall() {
  if (std::this_thread::get_id() != program_thread || depth++ > 0) return;
  unsigned long working = 0;
  // Taken over: the watchdog is ending the program, which must not go on.
  if (!inside.compare_exchange_strong(working, ++calls_begun)) SleepForEver();
}

FileSystemCall::~FileSystemCall() {
  if (std::this_thread::get_id() != program_thread || --depth > 0) return;
  unsigned long call = calls_begun;
  // A call taken over by another thread never comes back to the program: the
  // watchdog is ending it, and nothing may draw or write beside it. Taken over
  // on this very thread, by a check inside the call, the end comes through
  // here.
  if (!inside.compare_exchange_strong(call, 0) && taker.load() != std::this_thread::get_id()) {
    SleepForEver();
  }
}

bool TakeOverFileSystemCall() {
  // A call that has lasted from one look to the next, not one that a look
  // happened to meet on its way.
  static unsigned long seen = 0;
  unsigned long call = inside.load();
  if (call == 0 || call == kTakenOver) {
    seen = 0;
    return false;
  }
  if (call != seen) {
    seen = call;
    return false;
  }
  taker = std::this_thread::get_id();
  return inside.compare_exchange_strong(call, kTakenOver);
}

}  // namespace eventsync
