#include "coordination/flag_file.h"

#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/number_text.h"
#include "coordination/program.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/wait.h"

namespace eventsync {
namespace {

char flag_text = '\0';

// The file offset of the record that `node` names; 63 below record 1, before
// the file is touched.
std::int64_t RecordOffset(float node) {
  std::int32_t record = RoundToInt32(node);
  if (record < 1) Raise(63);
  return std::int64_t{record} - 1;
}

}  // namespace

void OpenFlagFile() {
  CloseFileSlot1();
  FileSlot1 = TheFiles().OpenShared(NetDir + std::string(NodeFlagFile));
  flag_text = '\0';
}

std::string_view ReadFlag(float node) {
  std::int64_t offset = RecordOffset(node);
  std::uint8_t byte;
  // Every read goes to the file: another node may have written it just now.
  flag_text = TheFiles().ReadByteAt(FileSlot1, offset, byte) ? static_cast<char>(byte) : '\0';
  return FlagText();
}

void WriteFlag(float node, std::string_view value) {
  flag_text = value.empty() ? ' ' : value.front();
  std::int64_t offset = RecordOffset(node);
  if (TheFiles().WriteByteAt(FileSlot1, offset, static_cast<std::uint8_t>(flag_text)) != 1) {
    CloseFileSlot1();
    Raise(61);
  }
}

std::string_view FlagText() { return std::string_view(&flag_text, 1); }

void SleepUntilFlagChange(bool or_key) {
  SleepUntil(WakeOn{.key = or_key, .file = FileSlot1}, kForever);
}

}  // namespace eventsync
