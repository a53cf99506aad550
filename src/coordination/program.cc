#include "coordination/program.h"

#include <utility>

#include "platform/files.h"

namespace eventsync {

float NodeNumber = 0;
std::string NetDir;
FileHandle FileSlot1 = kNoFile;

void CloseFileSlot1() {
  // Emptied first: a close that fails is not tried again by the error trap.
  FileHandle file = std::exchange(FileSlot1, kNoFile);
  if (file != kNoFile) TheFiles().Close(file);
}

}  // namespace eventsync
