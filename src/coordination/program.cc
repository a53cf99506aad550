#include "coordination/program.h"

#include <utility>

#include "console/centred_line.h"
#include "console/state.h"
#include "console/time_limit.h"
#include "platform/host.h"

namespace eventsync {

void CloseFileSlot1() {
  const ErrorCode failure = EmptyFileSlot1();
  if (failure != ErrorCode::kNone) Raise(failure);
}

ErrorCode EmptyFileSlot1() {
  // Emptied first: a close that fails is not tried again by the error trap.
  FileHandle file = std::exchange(Program.FileSlot1, kNoFile);
  if (file == kNoFile) return ErrorCode::kNone;
  return InFileSystem([file] { return TheHost().files->Close(file); });
}

void EndWaitAtTimeLimit() {
  Program.RunEnding = Ending::kTimeLimit;
  PrintCentered(12, 0, 24, kTimeLimitReached);
}

}  // namespace eventsync
