#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/posix/display_posix.h"
#include "platform/posix/standard_streams_posix.h"
#include "platform/posix/threads_posix.h"
#include "platform/process.h"
#include "platform/system_seams.h"
#include "platform/watch_loop.h"

namespace eventsync {
namespace {

struct SignalNaming {
  int number;
  const char* name;
};
constexpr SignalNaming kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},   {SIGSEGV, "SIGSEGV"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"},
};

class PosixProcess final : public Process {
 public:
  void Begin() override { OpenClosedStandardStreams(); }

  // Everything is written and handed back by now (the program writes with
  // write(), never through a stdio buffer), so the process ends at once,
  // without unwinding its libraries, from whichever thread calls.
  [[noreturn]] void End(int status) override {
    if (const int signal_number = DeferredSignal()) DieOf(signal_number);
    _exit(status);
  }

  void OnTermination(void (*end)(int signal)) override { DeferTermination(end); }

  int TakeTermination() override { return TakeDeferredSignal(); }

  std::string SignalName(int signal_number) override {
    for (const SignalNaming& naming : kSignalNames) {
      if (naming.number == signal_number) return naming.name;
    }
    return "signal " + std::to_string(signal_number);
  }

  // The signal's own action, the system's default, ends the process: on this
  // thread, whichever it is, the signal is let through for it. Where that
  // action does not end a process, the exit status tells the signal as a
  // shell does.
  [[noreturn]] void DieOf(int signal_number) override {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    raise(signal_number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal_number);
  }

  bool Watch(std::chrono::nanoseconds from, void (*check)()) override {
    return StartWatch(from, check, StartQuietThread);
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
