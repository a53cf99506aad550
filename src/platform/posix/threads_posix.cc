#include "platform/posix/threads_posix.h"

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <new>

#include "platform/thread_start.h"

namespace eventsync {
namespace {

// Enough for what these threads do (a file opened, a line written, a look at
// the clock), and far less than the system's default of the stack's own
// limit, 8 MiB as a rule, which a tight memory limit (ulimit -v) refuses.
constexpr std::size_t kStackSize = 256 * 1024;

void* Run(void* start) {
  RunThreadStart(start);
  return nullptr;
}

}  // namespace

bool StartQuietThread(void (*run)(void*), void* argument) {
  ThreadStart* start = new (std::nothrow) ThreadStart{run, argument};
  if (!start) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete start;
    return false;
  }
  pthread_attr_setstacksize(&attributes, kStackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // A new thread takes the signal mask of the one that starts it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, Run, start) == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  pthread_attr_destroy(&attributes);
  if (!started) delete start;
  return started;
}

}  // namespace eventsync
