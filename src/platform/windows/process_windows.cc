#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/system_seams.h"
#include "platform/watch_loop.h"
#include "platform/windows/os_windows.h"

namespace eventsync {
namespace {

class WindowsProcess final : public Process {
 public:
  // Everything is written and handed back by now (the program writes with
  // WriteConsoleW and WriteFile, never through a stdio buffer), so the process
  // ends at once, from whichever thread calls.
  [[noreturn]] void End(int status) override { ExitProcess(static_cast<UINT>(status)); }

  void Watch(std::chrono::nanoseconds from, void (*check)()) override {
    std::thread(RunWatch, from, check).detach();
  }
};

}  // namespace

Process& SystemProcess() {
  static WindowsProcess process;
  return process;
}

}  // namespace eventsync
