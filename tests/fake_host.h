// A machine for unit tests, standing in for every seam of the platform: a screen
// that records what it was shown, a keyboard fed by the test, a clock the test
// sets or drives, files held in memory, and sleeps that end at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/host.h"

namespace eventsync {

// What FakeHost::End throws: the program has ended (its exit code is in the host).
struct ProcessEnded {};

class FakeHost : public Display,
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
  // Appends `text` to `printed`.
  void Print(std::string_view text) override { printed += text; }
  // Counts the calls.
  void Begin() override { ++begun; }
  // Notes the exit code and throws ProcessEnded, so that a test sees the end of
  // the program; once a termination signal has come, dies of it instead.
  [[noreturn]] void End(int status) override;
  // Keeps `end` for a termination signal that comes in a sleep.
  void OnTermination(void (*end)(int signal)) override { termination_end = end; }
  // `signal_arrived` unless it was taken before; 0 without one.
  int TakeTermination() override;
  // Linux's names: "SIGHUP" for 1, "SIGTERM" for 15; "signal N" for others.
  std::string SignalName(int signal) override;
  // Notes the signal in `died_of` and throws ProcessEnded, as End does.
  [[noreturn]] void DieOf(int signal) override;
  // Notes what the watchdog is to do; no thread runs it. False with `no_threads`.
  bool Watch(std::chrono::nanoseconds from, void (*check)()) override;
  Identity Who() override { return identity; }
  // Takes the bytes of `keyboard` as a terminal's, as the system's keyboard does.
  bool TakeKey(KeyText& key) override;
  bool Ended() override { return keyboard_ended && keyboard.empty() && sent_.Empty(); }
  TimeOfDay LocalTime() override;
  std::chrono::nanoseconds SteadyTime() override { return steady; }
  // Records the sleep, calls `on_sleep`, and ends at once; a termination
  // signal that has come and not been taken ends the run there, through the
  // end that OnTermination was given, as the system's sleeps do.
  void Sleep(WakeOn wake, std::chrono::nanoseconds limit) override;
  ErrorCode OpenConfiguration(FileHandle& file) override;
  ErrorCode ReadNext(FileHandle file, char* buffer, std::size_t capacity,
                     std::size_t& got) override;
  ErrorCode OpenShared(std::string_view pcboard_path, FileHandle& file, bool create) override;
  ErrorCode ReadBytesAt(FileHandle file, std::int64_t offset, std::span<std::uint8_t> bytes,
                        std::size_t& got) override;
  ErrorCode WriteBytesAt(FileHandle file, std::int64_t offset,
                         std::span<const std::uint8_t> bytes) override;
  ErrorCode Close(FileHandle file) override;
  bool WriteOnly(FileHandle) override { return write_only; }
  // A local file that notifications watch: each opening its own number.
  const FileWatch& WatchOf(FileHandle file) override;
  // A folder's watch, with a number of its own, remote with `remote_files`.
  FileWatch WatchOfFolder(std::string_view pcboard_path) override;
  // False once Replace has put another file at the path, or none.
  bool StillAtPath(FileHandle file) override;
  int path_looks = 0;  // StillAtPath calls
  // As the system's: true also where the folder's file system does not say.
  bool OnNetworkOrFuse(std::string_view) override { return remote_files || folder_kind_untold; }
  // `inspection`, with the path, whether the file exists, its size and its
  // records taken from `files`, and a write refused with 75 when `read_only`.
  FileInspection Inspect(std::string_view pcboard_path, std::size_t records) override;
  // The path as written, with the host's name in front: "host:C:\NET\zelto.txt".
  std::string PathOnHost(std::string_view pcboard_path) override;
  // A place whose name is the path as written, in the folder "host:".
  FilePlace PlaceOf(std::string_view pcboard_path) override;
  // Appends the line and "\n" to the entry of `files` named by the log's path,
  // at once; with `no_threads`, nothing and 14, as the system's writer does.
  ErrorCode AppendLine(const LogFile& log, std::string_view line) override;
  // Every line is written at once, unless `log_stuck` says none is.
  LinesWritten FlushLines(std::chrono::nanoseconds) override;
  void WriteHeldLines() override { ++held_lines_written; }
  FailureWords LastFailure() override { return last_failure; }

  // Display: what it shows, how often it was asked and how often that changed
  // what a person sees, and each screen that a person saw, in order.
  Screen shown;
  int show_calls = 0;
  int show_changes = 0;
  std::vector<Screen> screens;
  // Called on every Show, before it is recorded (to fail the way a terminal can).
  std::function<void(const Screen&)> on_show;
  bool restored = false;
  bool console = true;
  // What the program printed as plain text, past the screen.
  std::string printed;

  // Keyboard: bytes the terminal has sent and the program not yet read.
  std::string keyboard;
  bool keyboard_ended = false;
  int keyboard_reads = 0;  // TakeKey calls

  // Clock: `time` unless `clock` is set, which is then asked on every reading.
  TimeOfDay time{12, 0, 0, 0};
  std::function<TimeOfDay()> clock;
  // The steady clock; with `sleeps_pass_time` every sleep with a limit moves
  // it on by that limit.
  std::chrono::nanoseconds steady{0};
  bool sleeps_pass_time = false;

  // Process: Begin calls, the exit code End was given (-1 before), and the
  // watchdog's start and check as Watch was given them; with `no_threads` no
  // thread can be had, for the watchdog nor for the log.
  int begun = 0;
  int exit_status = -1;
  Identity identity{"nodehost", "bbs", 4242};
  std::optional<std::chrono::nanoseconds> watch_from;
  void (*watch_check)() = nullptr;
  bool no_threads = false;
  // A termination signal: `signal_to_come` comes during the sleep
  // `signal_at_sleep` (1 for the first); `signal_arrived` is the one that came
  // (a test may set it, for one that comes while the program works), and
  // `died_of` the signal that DieOf was given (0 before).
  std::optional<std::size_t> signal_at_sleep;
  int signal_to_come = 15;
  int signal_arrived = 0;
  bool signal_taken = false;
  int died_of = 0;
  void (*termination_end)(int signal) = nullptr;

  // Files by name: PCBOARD.DAT under "PCBOARD.DAT", the flag file under the
  // path it was opened by. Contents are bytes; a missing entry is a missing file.
  std::map<std::string, std::string> files;
  std::optional<int> open_failure;   // raised by the next open
  std::optional<int> close_failure;  // raised by every close
  bool read_only = false;            // OpenShared opens read-only: writes fail with 75
  bool write_only = false;           // OpenShared opens write-only: reads fail with 75
  bool disk_full = false;            // WriteBytesAt writes nothing
  // While set, every flag read and write fails with it (an outage), and so does
  // every OpenShared.
  std::optional<int> transfer_failure;
  std::optional<int> append_failure;  // every AppendLine fails with it
  bool log_stuck = false;             // no line handed over is ever written
  std::vector<LogFile> logs;          // what each AppendLine was given to write to
  int held_lines_written = 0;         // WriteHeldLines calls
  FailureWords last_failure;          // what LastFailure gives
  // The flag file lies on a network or FUSE mount: its FileWatch says remote.
  bool remote_files = false;
  // The file system does not say what it is of an open flag file (a stale
  // handle): its FileWatch says so, and not remote; or of its folder either.
  bool file_kind_untold = false;
  bool folder_kind_untold = false;

  // Another program deletes the file `name` (with nullopt) or puts a new one
  // there: what has it open keeps the old file, which only it reaches now.
  void Replace(const std::string& name, std::optional<std::string> contents);
  // Called before every flag read and write with its first offset, to script
  // another node; the reads and writes are counted, one for each transfer.
  std::function<void(std::int64_t offset)> before_flag_access;
  int flag_reads = 0;
  int flag_writes = 0;
  // What Inspect finds beyond the files themselves: a folder that exists on a
  // local file system, writable by everyone.
  FileInspection inspection;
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
  int shared_opens = 0;                 // OpenShared calls, answered or not

 private:
  struct Open {
    std::string name;
    std::size_t position = 0;
    FileWatch watch;
    std::optional<std::string> replaced;  // the old file, once another stands at its name
  };
  std::string& DataOf(Open& open);
  std::map<FileHandle, Open> open_;
  FileHandle next_ = 3;
  KeyBytes sent_;  // read from `keyboard` and not yet taken
  Host previous_;  // the host in use before this one
};

// Puts what every layer remembers back as it is at the start of a run, each
// layer through its own resets; FakeHost does it when a test begins.
void ResetEveryLayer();

// Every line of the fake log file "event.log", the line ends taken off; and
// the last of them, empty without one.
std::vector<std::string> LogLines(FakeHost& host);
std::string LastLogLine(FakeHost& host);

// The screen's row `row` as text (80 bytes).
std::string RowText(const Screen& screen, int row);
// The same without the blanks after its text.
std::string ShownRow(const Screen& screen, int row);
// The same without the blanks around its text.
std::string TrimmedRow(const Screen& screen, int row);
// The column where `text` starts on `row`, 1-based; 0 when it is not there.
int ColumnOf(const Screen& screen, int row, const std::string& text);

// A text of `length` bytes that shows where each of its bytes went ("abc...").
std::string Pattern(int length);

// Fills every row of the console with a letter of its own (row 1 'A' ... row 25
// 'Y') in the current colours.
void FillRows();

}  // namespace eventsync

namespace eventsync {

// Runs the whole program on `command_line` (one argument) until it ends.
void RunToEnd(const std::string& command_line);
// Runs the whole program on the arguments `words` until it ends.
void RunWords(const std::vector<std::string>& words);

// An installation for RunToEnd: PCBOARD.DAT naming C:\NET\, whose flag file the
// host holds under kFlagFile.
constexpr const char* kFlagFile = "C:\\NET\\zelto.txt";
void InstallExample(FakeHost& host);

// A clock that moves on by `step` hundredths at every reading, from `start`.
std::function<TimeOfDay()> RunningClock(TimeOfDay start, int step = 1);

}  // namespace eventsync
