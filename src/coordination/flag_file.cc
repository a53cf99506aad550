#include "coordination/flag_file.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/number_text.h"
#include "console/state.h"
#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/program.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

// While the flag file does not answer, it is tried again this often.
constexpr std::chrono::milliseconds kRetryInterval(250);

// The row that tells of an outage while it lasts; no screen uses it otherwise.
constexpr float kOutageRow = 23;

// The file offset of the record that `node` names; 63 below record 1, before
// the file is touched.
std::int64_t RecordOffset(float node) {
  std::int32_t record = RoundToInt32(node);
  if (record < 1) Raise(ErrorCode::kBadRecordNumber);
  return std::int64_t{record} - 1;
}

std::string RecordName(std::int64_t offset) { return "record " + std::to_string(offset + 1); }

// A failure of the flag file. Raised at once, as at every failure, unless the
// run has a time limit and the failure may pass (an input/output error, a
// drive not ready, a server gone, a stale handle): then it is an outage, which
// row 23 shows and the log tells, and the file is opened again before the next
// transfer, the handle being lost as likely as not. Once the limit has passed,
// the outage's first failure is raised.
void RideOut(ErrorCode failure) {
  Outage& outage = Program.FlagFileOutage;
  if (outage.error == ErrorCode::kNone) {
    if (!Program.Options.time_limit || !MayPass(failure)) Raise(failure);
    outage.error = failure;
    PrintAside(14, kOutageRow, "Error number : " + std::to_string(Number(failure)) + ", retrying");
    LogLine("error " + std::to_string(Number(failure)) + " (" + std::string(MessageOf(failure)) +
            "), retrying");
  }
  outage.file_lost = true;
  if (TimeLimitReached()) Raise(outage.error);
}

// The flag file has answered: an outage is over.
void Answered() {
  Outage& outage = Program.FlagFileOutage;
  if (outage.error == ErrorCode::kNone) return;
  outage.error = ErrorCode::kNone;
  PrintAside(7, kOutageRow, "");
  LogLine("the flag file answers again");
}

// Opens the flag file again after an outage, in the same way as at the start;
// false while it does not answer.
bool Reopened() {
  Outage& outage = Program.FlagFileOutage;
  if (!outage.file_lost) return true;
  FileSystemCall during;
  Files& files = *TheHost().files;
  // The handle is gone whatever its closing answers.
  if (Program.FileSlot1 != kNoFile) (void)files.Close(std::exchange(Program.FileSlot1, kNoFile));
  FileHandle file = kNoFile;
  // While the file server is away, its paths may fail in any way: the outage
  // goes on until the file answers or the time limit passes. Nothing is
  // created: where a mount has gone, its path may lead to a local folder, and a
  // flag file made there would be one that no other node sees.
  if (files.OpenShared(Program.NetDir + std::string(NodeFlagFile), file, false) !=
      ErrorCode::kNone) {
    if (TimeLimitReached()) Raise(outage.error);
    return false;
  }
  Program.FileSlot1 = file;
  outage.file_lost = false;
  return true;
}

}  // namespace

void OpenFlagFile() {
  CloseFileSlot1();
  FileHandle file = kNoFile;
  ErrorCode failure;
  {
    FileSystemCall during;
    failure = TheHost().files->OpenShared(Program.NetDir + std::string(NodeFlagFile), file, true);
  }
  if (failure != ErrorCode::kNone) Raise(failure);
  Program.FileSlot1 = file;
  Program.RecordBuffer = '\0';
}

std::string_view ReadFlag(float node) {
  const std::int64_t offset = RecordOffset(node);
  // Nothing is known of a record that does not answer: a zero byte, no flag.
  Program.RecordBuffer = '\0';
  if (!Reopened()) return FlagText();
  std::optional<std::uint8_t> byte;
  ErrorCode failure;
  {
    // Every read goes to the file: another node may have written it just now.
    FileSystemCall during;
    failure = TheHost().files->ReadByteAt(Program.FileSlot1, offset, byte);
  }
  if (failure != ErrorCode::kNone) {
    RideOut(failure);
    return FlagText();
  }
  Answered();
  if (byte) Program.RecordBuffer = static_cast<char>(*byte);
  return FlagText();
}

void WriteFlag(float node, std::string_view value) {
  char& buffer = Program.RecordBuffer;
  buffer = value.empty() ? ' ' : value.front();
  const std::int64_t offset = RecordOffset(node);
  for (;;) {
    if (Reopened()) {
      ErrorCode failure;
      {
        FileSystemCall during;
        failure = TheHost().files->WriteByteAt(Program.FileSlot1, offset,
                                               static_cast<std::uint8_t>(buffer));
      }
      if (failure == ErrorCode::kNone) break;
      if (failure == ErrorCode::kDiskFull) {
        CloseFileSlot1();
        Raise(ErrorCode::kDiskFull);
      }
      RideOut(failure);
    }
    // Written again after an outage: a record is one byte that only its owner
    // writes, so a second write of it changes nothing that another made.
    SleepUntil(WakeOn{}, kRetryInterval);
  }
  Answered();
  LogLine(RecordName(offset) + ": wrote \"" + std::string(1, buffer) + "\"");
}

std::string_view FlagText() { return std::string_view(&Program.RecordBuffer, 1); }

void SleepUntilFlagChange(bool or_key) {
  // During an outage nothing can tell of the file's answering again: it is
  // tried again after a while.
  const bool out = Program.FlagFileOutage.error != ErrorCode::kNone;
  SleepUntil(WakeOn{.key = or_key, .file = out ? kNoFile : Program.FileSlot1},
             out ? std::chrono::nanoseconds(kRetryInterval) : kForever);
}

bool TimeIsUp() {
  if (!TimeLimitReached()) return false;
  if (Program.FlagFileOutage.error != ErrorCode::kNone) Raise(Program.FlagFileOutage.error);
  return true;
}

}  // namespace eventsync
