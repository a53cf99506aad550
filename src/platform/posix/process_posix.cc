#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/system_seams.h"
#include "platform/watch_loop.h"

namespace eventsync {
namespace {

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
    std::thread(RunWatch, from, check).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
};

}  // namespace

Process& SystemProcess() {
  static PosixProcess process;
  return process;
}

}  // namespace eventsync
