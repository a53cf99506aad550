#include "platform/host.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/files_posix.h"
#include "platform/terminal_posix.h"

namespace eventsync {
namespace {

// The machine the program runs on.
class PosixHost final : public Host {
 public:
  void Show(const Screen& screen) override { ShowOnTerminal(screen); }
  void Restore(const Screen& screen) override { RestoreTerminal(screen); }
  bool IsConsole() override { return TerminalIsConsole(); }
  // Everything is written and restored by now (the program writes with
  // write(), never through a stdio buffer), so the process ends at once,
  // without unwinding its libraries.
  [[noreturn]] void EndProcess() override { _exit(0); }
  std::size_t ReadKeyboard(unsigned char* buffer, std::size_t capacity) override {
    return ReadKeyboardBytes(buffer, capacity);
  }
  bool KeyboardEnded() override { return KeyboardAtEnd(); }
  TimeOfDay LocalTime() override { return LocalTimeOfDay(); }
  FileHandle OpenConfiguration() override { return OpenConfigurationFile(); }
  std::size_t ReadNext(FileHandle file, char* buffer, std::size_t capacity) override {
    return ReadNextBytes(file, buffer, capacity);
  }
  FileHandle OpenShared(std::string_view pcboard_path) override {
    return OpenSharedFile(pcboard_path);
  }
  bool ReadByteAt(FileHandle file, std::int64_t offset, std::uint8_t& byte) override {
    return ReadFileByte(file, offset, byte);
  }
  std::size_t WriteByteAt(FileHandle file, std::int64_t offset, std::uint8_t byte) override {
    return WriteFileByte(file, offset, byte);
  }
  void Close(FileHandle file) override { CloseFile(file); }
};

PosixHost machine;
Host* current = &machine;

}  // namespace

Host& TheHost() { return *current; }

void SetHost(Host* host) { current = host ? host : &machine; }

}  // namespace eventsync
