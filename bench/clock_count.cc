// Preloaded into a run (LD_PRELOAD) to count its clock readings: a pass of a
// holding slice reads the clock twice (the slice test and the clock text) and
// makes no system call, so the count is what tells passes apart. At the end of
// the process (exit or _exit) the count is written to the file that
// EVENTSYNC_CLOCK_COUNT names.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);
std::atomic<long> readings{0};

ClockGettime RealClockGettime() {
  static const ClockGettime real =
      reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

__attribute__((destructor)) void WriteCount() {
  const char* path = std::getenv("EVENTSYNC_CLOCK_COUNT");
  if (!path) return;
  char text[32];
  int length = std::snprintf(text, sizeof text, "%ld\n", readings.load());
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, text, static_cast<size_t>(length));
  close(fd);
}

}  // namespace

// The program ends with _exit, which runs no destructor: count there too.
extern "C" [[noreturn]] void _exit(int status) {
  WriteCount();
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}

extern "C" int clock_gettime(clockid_t clock, timespec* time) {
  readings.fetch_add(1, std::memory_order_relaxed);
  return RealClockGettime()(clock, time);
}
