#include <chrono>
#include <string>

#include "platform/process.h"
#include "platform/system_seams.h"
#include "platform/watch_loop.h"
#include "platform/windows/os_windows.h"
#include "platform/windows/threads_windows.h"

namespace eventsync {
namespace {

class WindowsProcess final : public Process {
 public:
  // A standard handle that is missing needs nothing here: the keyboard takes
  // missing input as input at its end, and the terminal discards output that
  // has no handle.
  void Begin() override {}

  // Everything is written and handed back by now (the program writes with
  // WriteConsoleW and WriteFile, never through a stdio buffer), so the process
  // ends at once, from whichever thread calls.
  [[noreturn]] void End(int status) override { ExitProcess(static_cast<UINT>(status)); }

  // This system sends the program no termination signal to wait for: nothing
  // is ever kept, and no end is ever the signal's.
  void OnTermination(void (*)(int)) override {}
  int TakeTermination() override { return 0; }
  std::string SignalName(int signal) override { return "signal " + std::to_string(signal); }
  [[noreturn]] void DieOf(int) override { ExitProcess(3); }

  bool Watch(std::chrono::nanoseconds from, void (*check)()) override {
    return StartWatch(from, check, StartQuietThread);
  }

  Identity Who() override {
    Identity who;
    char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD host_length = sizeof host;
    if (GetComputerNameA(host, &host_length)) who.host.assign(host, host_length);
    char user[257] = {};
    DWORD user_length = sizeof user;
    if (GetUserNameA(user, &user_length) && user_length > 0) who.user.assign(user, user_length - 1);
    who.process = static_cast<long>(GetCurrentProcessId());
    return who;
  }
};

}  // namespace

Process& SystemProcess() {
  static WindowsProcess process;
  return process;
}

}  // namespace eventsync
