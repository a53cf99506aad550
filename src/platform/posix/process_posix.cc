#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <string>

#include "platform/posix/standard_streams_posix.h"
#include "platform/posix/threads_posix.h"
#include "platform/process.h"
#include "platform/system_seams.h"
#include "platform/watch_loop.h"

namespace eventsync {
namespace {

class PosixProcess final : public Process {
 public:
  void Begin() override { OpenClosedStandardStreams(); }

  // Everything is written and handed back by now (the program writes with
  // write(), never through a stdio buffer), so the process ends at once,
  // without unwinding its libraries, from whichever thread calls.
  [[noreturn]] void End(int status) override { _exit(status); }

  bool Watch(std::chrono::nanoseconds from, void (*check)()) override {
    WatchPlan* plan = new (std::nothrow) WatchPlan{from, check};
    if (plan && StartQuietThread(RunWatch, plan)) return true;
    delete plan;
    return false;
  }

  // The user by the effective user id, as the system's files name it, or
  // by its number where none does.
  Identity Who() override {
    Identity who;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) who.host = host;
    const uid_t uid = geteuid();
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) {
      who.user = found->pw_name;
    } else {
      who.user = "uid " + std::to_string(uid);
    }
    who.process = static_cast<long>(getpid());
    return who;
  }
};

}  // namespace

Process& SystemProcess() {
  static PosixProcess process;
  return process;
}

}  // namespace eventsync
