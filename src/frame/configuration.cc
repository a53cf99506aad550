#include "frame/configuration.h"

#include <cstddef>
#include <cstdint>

#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/flag_file.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

constexpr std::size_t kLongestLine = 32767;
constexpr std::uint8_t kEndOfFile = 26;  // Ctrl-Z: nothing after it is read

// What ReadTextLine has read ahead of the text file in file slot 1.
struct TextInput {
  char buffer[4096];
  std::size_t position = 0;
  std::size_t length = 0;
  bool ended = false;  // the end of the file or a Ctrl-Z was reached
};
TextInput slot_input;

// The next byte without taking it; false when none is left, or when reading
// failed, which `failure` then tells.
bool PeekAnyByte(std::uint8_t& byte, ErrorCode& failure) {
  TextInput& input = slot_input;
  if (input.ended) return false;
  if (input.position == input.length) {
    failure = InFileSystem([&] {
      return TheHost().files->ReadNext(FileSlot1(), input.buffer, sizeof input.buffer,
                                       input.length);
    });
    if (failure != ErrorCode::kNone) return false;
    input.position = 0;
    if (input.length == 0) {
      input.ended = true;
      return false;
    }
  }
  byte = static_cast<std::uint8_t>(input.buffer[input.position]);
  if (byte == kEndOfFile) input.ended = true;
  return !input.ended;
}

// The next byte that is not a zero byte, without taking it: zero bytes are
// dropped wherever they stand, between a carriage return and its line feed too.
bool PeekByte(std::uint8_t& byte, ErrorCode& failure) {
  while (PeekAnyByte(byte, failure)) {
    if (byte != 0) return true;
    ++slot_input.position;
  }
  return false;
}

// ReadTextLine, giving its failure instead of raising it.
ErrorCode NextLine(std::string& line) {
  std::size_t& position = slot_input.position;
  ErrorCode failure = ErrorCode::kNone;
  std::uint8_t byte;
  if (!PeekAnyByte(byte, failure)) {
    return failure != ErrorCode::kNone ? failure : ErrorCode::kInputPastEndOfFile;
  }
  line.clear();
  bool after_line_feed = false;  // a carriage return right after one is text
  while (PeekByte(byte, failure)) {
    ++position;
    if (byte == '\r' && !after_line_feed) {
      if (PeekByte(byte, failure) && byte == '\n') ++position;
      return failure;
    }
    after_line_feed = byte == '\n';
    if (line.size() == kLongestLine) return ErrorCode::kIllegalFunctionCall;
    line += static_cast<char>(byte);
  }
  return failure;
}

}  // namespace

void ResetConfiguration() { slot_input = TextInput{}; }

std::string ReadTextLine() {
  std::string line;
  const ErrorCode failure = NextLine(line);
  if (failure != ErrorCode::kNone) Raise(failure);
  return line;
}

NetDirLookup LookUpNetDir() {
  NetDirLookup found;
  found.failure = EmptyFileSlot1();
  if (found.failure != ErrorCode::kNone) return found;
  ResetConfiguration();
  FileHandle file = kNoFile;
  found.failure = InFileSystem([&] { return TheHost().files->OpenConfiguration(file); });
  if (found.failure != ErrorCode::kNone) return found;
  FillFileSlot1(file);
  std::size_t at = std::string::npos;
  std::string line;
  std::size_t number = 0;
  while (at == std::string::npos) {
    found.failure = NextLine(line);
    if (found.failure != ErrorCode::kNone) return found;
    ++number;
    at = line.find("USERNET.DAT");
  }
  found.line = line;
  found.line_number = number;
  found.net_dir = line.substr(0, at);
  if (found.net_dir.empty() || found.net_dir.back() != '\\') found.net_dir += '\\';
  found.failure = EmptyFileSlot1();
  return found;
}

void FindNetDir() {
  const NetDirLookup found = LookUpNetDir();
  // NetDir is known once its line is read, even when closing the file then fails.
  if (!found.net_dir.empty()) SetNetDir(found.net_dir);
  if (found.failure == ErrorCode::kNone) return;
  NoteEndDetail(Ending::kFailure, FailureDetail("reading", "PCBOARD.DAT", found.failure));
  Raise(found.failure);
}

}  // namespace eventsync
