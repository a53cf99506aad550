#include "platform/windows/threads_windows.h"

#include <cstddef>
#include <new>

#include "platform/windows/os_windows.h"

namespace eventsync {
namespace {

// Enough for what these threads do, reserved rather than committed.
constexpr std::size_t kStackSize = 256 * 1024;

struct Start {
  void (*run)(void*);
  void* argument;
};

DWORD WINAPI Run(void* start) {
  const Start what = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  what.run(what.argument);
  return 0;
}

}  // namespace

bool StartQuietThread(void (*run)(void*), void* argument) {
  Start* start = new (std::nothrow) Start{run, argument};
  if (!start) return false;
  HANDLE thread =
      CreateThread(nullptr, kStackSize, Run, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    delete start;
    return false;
  }
  CloseHandle(thread);
  return true;
}

}  // namespace eventsync
