#include "coordination/program.h"

#include <utility>

#include "console/state.h"
#include "platform/host.h"

namespace eventsync {

void CloseFileSlot1() {
  // Emptied first: a close that fails is not tried again by the error trap.
  FileHandle file = std::exchange(Program.FileSlot1, kNoFile);
  if (file != kNoFile) TheHost().files->Close(file);
}

}  // namespace eventsync
