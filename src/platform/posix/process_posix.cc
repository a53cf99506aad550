#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/system_seams.h"

namespace eventsync {
namespace {

constexpr auto kCheckInterval = std::chrono::milliseconds(100);

class PosixProcess final : public Process {
 public:
  // Everything is written and handed back by now (the program writes with
  // write(), never through a stdio buffer), so the process ends at once,
  // without unwinding its libraries, from whichever thread calls.
  [[noreturn]] void End(int status) override { _exit(status); }

  void Watch(std::chrono::nanoseconds from, void (*check)()) override {
    // The thread starts with every signal held off, so that the terminal's
    // handlers and the termination signals keep reaching the program's own.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread([from, check] {
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(from)));
      for (;;) {
        check();
        std::this_thread::sleep_for(kCheckInterval);
      }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
};

}  // namespace

Process& SystemProcess() {
  static PosixProcess process;
  return process;
}

}  // namespace eventsync
