#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/system_seams.h"
#include "platform/windows/os_windows.h"

namespace eventsync {
namespace {

constexpr auto kCheckInterval = std::chrono::milliseconds(100);

class WindowsProcess final : public Process {
 public:
  // Everything is written and handed back by now (the program writes with
  // WriteConsoleW and WriteFile, never through a stdio buffer), so the process
  // ends at once, from whichever thread calls.
  [[noreturn]] void End(int status) override { ExitProcess(static_cast<UINT>(status)); }

  void Watch(std::chrono::nanoseconds from, void (*check)()) override {
    std::thread([from, check] {
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(from)));
      for (;;) {
        check();
        std::this_thread::sleep_for(kCheckInterval);
      }
    }).detach();
  }
};

}  // namespace

Process& SystemProcess() {
  static WindowsProcess process;
  return process;
}

}  // namespace eventsync
