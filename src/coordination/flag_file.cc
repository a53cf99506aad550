#include "coordination/flag_file.h"

#include <cstdint>
#include <string>

#include "console/console.h"
#include "console/number_text.h"
#include "console/state.h"
#include "coordination/program.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

// The file offset of the record that `node` names; 63 below record 1, before
// the file is touched.
std::int64_t RecordOffset(float node) {
  std::int32_t record = RoundToInt32(node);
  if (record < 1) Raise(ErrorCode::kBadRecordNumber);
  return std::int64_t{record} - 1;
}

}  // namespace

void OpenFlagFile() {
  CloseFileSlot1();
  Program.FileSlot1 = TheHost().files->OpenShared(Program.NetDir + std::string(NodeFlagFile));
  Program.RecordBuffer = '\0';
}

std::string_view ReadFlag(float node) {
  std::int64_t offset = RecordOffset(node);
  std::uint8_t byte;
  // Every read goes to the file: another node may have written it just now.
  Program.RecordBuffer =
      TheHost().files->ReadByteAt(Program.FileSlot1, offset, byte) ? static_cast<char>(byte) : '\0';
  return FlagText();
}

void WriteFlag(float node, std::string_view value) {
  char& buffer = Program.RecordBuffer;
  buffer = value.empty() ? ' ' : value.front();
  std::int64_t offset = RecordOffset(node);
  if (TheHost().files->WriteByteAt(Program.FileSlot1, offset, static_cast<std::uint8_t>(buffer)) !=
      1) {
    CloseFileSlot1();
    Raise(ErrorCode::kDiskFull);
  }
}

std::string_view FlagText() { return std::string_view(&Program.RecordBuffer, 1); }

void SleepUntilFlagChange(bool or_key) {
  SleepUntil(WakeOn{.key = or_key, .file = Program.FileSlot1}, kForever);
}

}  // namespace eventsync
