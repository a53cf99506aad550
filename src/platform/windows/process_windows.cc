#include "platform/process.h"
#include "platform/system_seams.h"
#include "platform/windows/os_windows.h"

namespace eventsync {
namespace {

class WindowsProcess final : public Process {
 public:
  // Everything is written and handed back by now (the program writes with
  // WriteConsoleW and WriteFile, never through a stdio buffer), so the process
  // ends at once with exit code 0.
  [[noreturn]] void End() override { ExitProcess(0); }
};

}  // namespace

Process& SystemProcess() {
  static WindowsProcess process;
  return process;
}

}  // namespace eventsync
