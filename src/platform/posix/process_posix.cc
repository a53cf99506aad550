#include <unistd.h>

#include "platform/process.h"
#include "platform/system_seams.h"

namespace eventsync {
namespace {

class PosixProcess final : public Process {
 public:
  // Everything is written and handed back by now (the program writes with
  // write(), never through a stdio buffer), so the process ends at once,
  // without unwinding its libraries.
  [[noreturn]] void End() override { _exit(0); }
};

}  // namespace

Process& SystemProcess() {
  static PosixProcess process;
  return process;
}

}  // namespace eventsync
