// A machine for unit tests, standing in for every seam of the platform: a screen
// that records what it was shown, a keyboard fed by the test, a clock the test
// sets or drives, files held in memory, and sleeps that end at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace eventsync {

// What FakeHost::End throws: the program has ended with exit code 0.
struct ProcessEnded {};

class FakeHost : public Terminal,
                 public Keyboard,
                 public Clock,
                 public Files,
                 public Wait,
                 public Process {
 public:
  FakeHost();            // puts itself in place of the host and resets the program's state
  ~FakeHost() override;  // puts the host that was in use back

  void Show(const Screen& screen) override;
  void Restore(const Screen& screen) override;
  bool IsConsole() override { return console; }
  // Throws ProcessEnded, so that a test sees the end of the program.
  [[noreturn]] void End() override;
  // Takes the bytes of `keyboard` as a terminal's, as the system's keyboard does.
  bool TakeKey(KeyText& key) override;
  bool Ended() override { return keyboard_ended && keyboard.empty() && sent_.Empty(); }
  TimeOfDay LocalTime() override;
  // Records the sleep, calls `on_sleep`, and ends at once.
  void Sleep(WakeOn wake, std::chrono::nanoseconds limit) override;
  FileHandle OpenConfiguration() override;
  std::size_t ReadNext(FileHandle file, char* buffer, std::size_t capacity) override;
  FileHandle OpenShared(std::string_view pcboard_path) override;
  bool ReadByteAt(FileHandle file, std::int64_t offset, std::uint8_t& byte) override;
  std::size_t WriteByteAt(FileHandle file, std::int64_t offset, std::uint8_t byte) override;
  void Close(FileHandle file) override;
  // A local file that notifications watch: each opening its own number.
  const FileWatch& WatchOf(FileHandle file) override;

  // Terminal: what it shows, how often it was asked and how often that changed
  // what a person sees, and each screen that a person saw, in order.
  Screen shown;
  int show_calls = 0;
  int show_changes = 0;
  std::vector<Screen> screens;
  // Called on every Show, before it is recorded (to fail the way a terminal can).
  std::function<void(const Screen&)> on_show;
  bool restored = false;
  bool console = true;

  // Keyboard: bytes the terminal has sent and the program not yet read.
  std::string keyboard;
  bool keyboard_ended = false;
  int keyboard_reads = 0;  // TakeKey calls

  // Clock: `time` unless `clock` is set, which is then asked on every reading.
  TimeOfDay time{12, 0, 0, 0};
  std::function<TimeOfDay()> clock;

  // Files by name: PCBOARD.DAT under "PCBOARD.DAT", the flag file under the
  // path it was opened by. Contents are bytes; a missing entry is a missing file.
  std::map<std::string, std::string> files;
  std::optional<int> open_failure;   // raised by the next open
  std::optional<int> close_failure;  // raised by every close
  bool read_only = false;            // OpenShared opens read-only: writes raise 75
  bool disk_full = false;            // WriteByteAt writes nothing
  // Called before every flag read and write with the offset, to script another node.
  std::function<void(std::int64_t offset)> before_flag_access;
  int flag_reads = 0;
  int flag_writes = 0;
  int configuration_reads = 0;  // ReadNext calls

  // Sleeps, in order, and what is to happen during one.
  struct SleepCall {
    WakeOn wake;
    std::chrono::nanoseconds limit;
  };
  std::vector<SleepCall> sleeps;
  std::function<void(SleepCall)> on_sleep;
  std::vector<std::string> closed;      // names of files closed, in order
  std::vector<std::string> open_names;  // names of files opened, in order

 private:
  struct Open {
    std::string name;
    std::size_t position = 0;
    FileWatch watch;
  };
  std::map<FileHandle, Open> open_;
  FileHandle next_ = 3;
  KeyBytes sent_;  // read from `keyboard` and not yet taken
  Host previous_;  // the host in use before this one
};

// The screen's row `row` as text (80 bytes).
std::string RowText(const Screen& screen, int row);

// A text of `length` bytes that shows where each of its bytes went ("abc...").
std::string Pattern(int length);

// Fills every row of the console with a letter of its own (row 1 'A' ... row 25
// 'Y') in the current colours.
void FillRows();

}  // namespace eventsync

namespace eventsync {

// Runs the whole program on `command_line` (one argument) until it ends.
void RunToEnd(const std::string& command_line);

// An installation for RunToEnd: PCBOARD.DAT naming C:\NET\, whose flag file the
// host holds under kFlagFile.
constexpr const char* kFlagFile = "C:\\NET\\zelto.txt";
void InstallExample(FakeHost& host);

// A clock that moves on by `step` hundredths at every reading, from `start`.
std::function<TimeOfDay()> RunningClock(TimeOfDay start, int step = 1);

}  // namespace eventsync
