#include "frame/configuration.h"

#include <cstddef>
#include <cstdint>

#include "console/state.h"
#include "console/time_limit.h"
#include "coordination/program.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

constexpr std::size_t kLongestLine = 32767;
constexpr std::uint8_t kEndOfFile = 26;  // Ctrl-Z: nothing after it is read

// The next byte without taking it; false when none is left.
bool PeekAnyByte(std::uint8_t& byte) {
  TextInput& input = Program.SlotInput;
  if (input.ended) return false;
  if (input.position == input.length) {
    ErrorCode failure;
    {
      FileSystemCall during;
      failure = TheHost().files->ReadNext(Program.FileSlot1, input.buffer, sizeof input.buffer,
                                          input.length);
    }
    if (failure != ErrorCode::kNone) Raise(failure);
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
bool PeekByte(std::uint8_t& byte) {
  while (PeekAnyByte(byte)) {
    if (byte != 0) return true;
    ++Program.SlotInput.position;
  }
  return false;
}

}  // namespace

std::string ReadTextLine() {
  std::size_t& position = Program.SlotInput.position;
  std::uint8_t byte;
  if (!PeekAnyByte(byte)) Raise(ErrorCode::kInputPastEndOfFile);
  std::string line;
  bool after_line_feed = false;  // a carriage return right after one is text
  while (PeekByte(byte)) {
    ++position;
    if (byte == '\r' && !after_line_feed) {
      if (PeekByte(byte) && byte == '\n') ++position;
      return line;
    }
    after_line_feed = byte == '\n';
    if (line.size() == kLongestLine) Raise(ErrorCode::kIllegalFunctionCall);
    line += static_cast<char>(byte);
  }
  return line;
}

void FindNetDir() {
  CloseFileSlot1();
  Program.SlotInput = TextInput{};
  ErrorCode failure;
  {
    FileSystemCall during;
    failure = TheHost().files->OpenConfiguration(Program.FileSlot1);
  }
  if (failure != ErrorCode::kNone) Raise(failure);
  std::size_t at;
  std::string line;
  do {
    line = ReadTextLine();
    at = line.find("USERNET.DAT");
  } while (at == std::string::npos);
  std::string& NetDir = Program.NetDir;
  NetDir = line.substr(0, at);
  if (NetDir.empty() || NetDir.back() != '\\') NetDir += '\\';
  CloseFileSlot1();
}

}  // namespace eventsync
