#include "frame/configuration.h"

#include <cstddef>
#include <cstdint>

#include "coordination/program.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace eventsync {
namespace {

constexpr std::size_t kLongestLine = 32767;
constexpr std::uint8_t kEndOfFile = 26;  // Ctrl-Z: nothing after it is read

// The text file in file slot 1, read through a buffer.
struct TextInput {
  char buffer[4096];
  std::size_t position = 0;
  std::size_t length = 0;
  bool ended = false;  // the end of the file or a Ctrl-Z was reached
};
TextInput input;

// The next byte without taking it; false when none is left.
bool PeekAnyByte(std::uint8_t& byte) {
  if (input.ended) return false;
  if (input.position == input.length) {
    input.length = TheFiles().ReadNext(FileSlot1, input.buffer, sizeof input.buffer);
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
    ++input.position;
  }
  return false;
}

}  // namespace

std::string ReadTextLine() {
  std::uint8_t byte;
  if (!PeekAnyByte(byte)) Raise(62);
  std::string line;
  bool after_line_feed = false;  // a carriage return right after one is text
  while (PeekByte(byte)) {
    ++input.position;
    if (byte == '\r' && !after_line_feed) {
      if (PeekByte(byte) && byte == '\n') ++input.position;
      return line;
    }
    after_line_feed = byte == '\n';
    if (line.size() == kLongestLine) Raise(5);
    line += static_cast<char>(byte);
  }
  return line;
}

void FindNetDir() {
  CloseFileSlot1();
  FileSlot1 = TheFiles().OpenConfiguration();
  input = TextInput{};
  std::size_t at;
  std::string line;
  do {
    line = ReadTextLine();
    at = line.find("USERNET.DAT");
  } while (at == std::string::npos);
  NetDir = line.substr(0, at);
  if (NetDir.empty() || NetDir.back() != '\\') NetDir += '\\';
  CloseFileSlot1();
}

}  // namespace eventsync
