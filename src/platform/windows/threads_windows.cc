/*
 * Starts detached threads: the function and its argument travel in a heap-allocated ThreadStart,
 * which Run hands to RunThreadStart on the new thread.
 */
#include "platform/windows/threads_windows.h"

#include <cstddef>
#include <new>

#include "platform/thread_start.h"
#include "platform/windows/os_windows.h"

namespace eventsync {
namespace {

// Enough for what these threads do, reserved rather than committed.
constexpr std::size_t kStackSize = 256 * 1024;

DWORD WINAPI Run(void* start) {
  RunThreadStart(start);
  return 0;
}

}  // namespace

bool StartQuietThread(void (*run)(void*), void* argument) {
  ThreadStart* start = new (std::nothrow) ThreadStart{run, argument};
  if (!start) return false;
  HANDLE thread =
      CreateThread(nullptr, kStackSize, Run, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    // No thread will run to take `start` over, so it is freed here.
    delete start;
    return false;
  }
  // Closing the handle leaves the thread running.
  CloseHandle(thread);
  return true;
}

}  // namespace eventsync
