/*
 * Implements every host service in memory, so that the whole program can run inside a test without
 * real files, keys, time or signals. Constructing a FakeHost installs it and resets the program's
 * layers; destroying it puts the previous host back. Tests set its public fields to choose
 * contents and failures, and read its counters and records afterwards. Files live by name in
 * `files`, while `open_` maps each handle to a name, a position and, once replaced, its own old
 * contents. The program ends by throwing ProcessEnded, which RunWords catches. The free functions
 * below start runs and read screens and logs.
 */
#include "fake_host.h"

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "console/console.h"
#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/flag_file.h"
#include "coordination/nodes.h"
#include "frame/configuration.h"
#include "frame/options.h"
#include "frame/program_end.h"
#include "frame/startup.h"
#include "platform/failure.h"

namespace eventsync {

// The layers keep their state outside any object, so it would pass from one test to the next. A
// layer that gains such state needs its reset here.
void ResetEveryLayer() {
  ResetOptions();
  ResetCommandText();
  ResetConfiguration();
  ResetRunEnd();
  ResetNodes();
  ResetFlagFile();
  ResetLog();
  ResetConsole();
  ResetTimeLimit();
}

// The one object serves as all six parts of the Host. Nested hosts must be destroyed in reverse
// order, because each puts back the one it found.
FakeHost::FakeHost() : previous_(UseHost(Host{this, this, this, this, this, this})) {
  inspection.folder_exists = true;
  inspection.permissions = "rw-rw-rw- (0666)";
  inspection.writers = Writers::kEveryone;
  inspection.file_system = "fakefs";
  inspection.notifier = "the fake's notifications";
  // A file an earlier test left open belongs to that test's host.
  ResetEveryLayer();
  NoteStart();
}

FakeHost::~FakeHost() { UseHost(previous_); }

// The hook runs before anything is recorded: it can compare the new screen with `shown`, and if it
// throws, the counters and `shown` stay as they were. A hidden cursor that moves counts as a call
// but not as a change.
void FakeHost::Show(const Screen& screen) {
  if (on_show) on_show(screen);
  ++show_calls;
  // What a person sees: the cells, and the cursor where it is visible.
  bool seen_change =
      screen.cells != shown.cells || screen.cursor_visible != shown.cursor_visible ||
      (screen.cursor_visible && (screen.row != shown.row || screen.column != shown.column));
  if (seen_change) {
    ++show_changes;
    screens.push_back(screen);
  }
  shown = screen;
}

void FakeHost::Restore(const Screen& screen) {
  Show(screen);
  restored = true;
}

// A signal that has arrived outranks the status, which then stays unrecorded because DieOf throws.
// Both ways out unwind the stack up to RunWords.
void FakeHost::End(int status) {
  if (signal_arrived != 0) DieOf(signal_arrived);
  exit_status = status;
  throw ProcessEnded{};
}

// Hands a signal out once. signal_arrived keeps its value, so End still dies of the signal after
// it was taken.
int FakeHost::TakeTermination() {
  if (signal_arrived == 0 || signal_taken) return 0;
  signal_taken = true;
  return signal_arrived;
}

std::string FakeHost::SignalName(int signal) {
  if (signal == 1) return "SIGHUP";
  if (signal == 15) return "SIGTERM";
  return "signal " + std::to_string(signal);
}

void FakeHost::DieOf(int signal) {
  died_of = signal;
  throw ProcessEnded{};
}

// Starts no thread; the check is only kept, for a test to call when it chooses.
bool FakeHost::Watch(std::chrono::nanoseconds from, void (*check)()) {
  if (no_threads) return false;
  watch_from = from;
  watch_check = check;
  return true;
}

// Moves as many typed bytes as fit into `sent_`, then takes one key from there. So `keyboard` can
// be empty while further keys still wait: after "ab" and one call, with room for both, nothing is
// left in it.
bool FakeHost::TakeKey(KeyText& key) {
  ++keyboard_reads;
  std::span<std::uint8_t> room = sent_.Room();
  std::size_t n = std::min(room.size(), keyboard.size());
  std::copy_n(keyboard.begin(), n, room.begin());
  keyboard.erase(0, n);
  sent_.Added(n);
  return sent_.Take(key);
}

TimeOfDay FakeHost::LocalTime() { return clock ? clock() : time; }

// Returns at once. With sleeps_pass_time the steady clock jumps by the full limit, except for
// kForever, which is no length of time to add.
void FakeHost::Sleep(WakeOn wake, std::chrono::nanoseconds limit) {
  sleeps.push_back({wake, limit});
  if (sleeps_pass_time && limit != kForever) steady += limit;
  if (on_sleep) on_sleep(sleeps.back());
  // The current sleep is already in the list, so 1 means the first sleep and 0 never matches. This
  // comes before the termination check so that the signal is acted on in the same sleep.
  if (signal_at_sleep == sleeps.size()) signal_arrived = signal_to_come;
  if (!termination_end) return;
  if (const int signal = TakeTermination()) termination_end(signal);
}

ErrorCode FakeHost::OpenConfiguration(FileHandle& file) {
  // Fails one open only: the exchange clears the failure, so the next attempt goes through.
  // transfer_failure, by contrast, stays until a test clears it.
  if (open_failure) return ErrorCode{*std::exchange(open_failure, std::nullopt)};
  if (!files.contains("PCBOARD.DAT")) return ErrorCode::kFileNotFound;
  open_names.push_back("PCBOARD.DAT");
  open_[next_] = Open{"PCBOARD.DAT", 0, FileWatch{}, std::nullopt};
  file = next_++;
  return ErrorCode::kNone;
}

// Reads on from the handle's position. The end of the file is no error but a count of 0: the 20
// bytes of InstallExample read with a capacity of 16 give 16, 4 and then 0.
ErrorCode FakeHost::ReadNext(FileHandle file, char* buffer, std::size_t capacity,
                             std::size_t& got) {
  ++configuration_reads;
  Open& f = open_.at(file);
  const std::string& data = files.at(f.name);
  got = std::min(capacity, data.size() - f.position);
  std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(f.position), got, buffer);
  f.position += got;
  return ErrorCode::kNone;
}

// Counts failed attempts too. An existing file keeps its contents even with `create`, since
// try_emplace adds only a missing name.
ErrorCode FakeHost::OpenShared(std::string_view pcboard_path, FileHandle& file, bool create) {
  ++shared_opens;
  if (open_failure) return ErrorCode{*std::exchange(open_failure, std::nullopt)};
  if (transfer_failure) return ErrorCode{*transfer_failure};
  std::string name(pcboard_path);
  if (!create && !files.contains(name)) return ErrorCode::kFileNotFound;
  files.try_emplace(name);
  open_names.push_back(name);
  open_[next_] = Open{name, 0,
                      FileWatch{static_cast<std::uint64_t>(next_), "",
                                remote_files && !file_kind_untold, false, !file_kind_untold},
                      std::nullopt};
  file = next_++;
  return ErrorCode::kNone;
}

bool FakeHost::StillAtPath(FileHandle file) {
  ++path_looks;
  auto found = open_.find(file);
  return found == open_.end() || !found->second.replaced;
}

// Handles already open keep the old contents, as with a file deleted or renamed over while in use.
// No new contents means the name is gone.
void FakeHost::Replace(const std::string& name, std::optional<std::string> contents) {
  for (auto& [handle, open] : open_) {
    // The copy must be made before the name gets its new contents. A handle replaced earlier is
    // skipped, or it would lose the older contents it holds.
    if (open.name == name && !open.replaced) open.replaced = files[name];
  }
  if (contents) {
    files[name] = *contents;
  } else {
    files.erase(name);
  }
}

std::string& FakeHost::DataOf(Open& open) {
  return open.replaced ? *open.replaced : files.at(open.name);
}

// Returns a reference, so the answer for an unknown handle has to be a static object.
const FileWatch& FakeHost::WatchOf(FileHandle file) {
  static const FileWatch kUnknown;
  auto found = open_.find(file);
  return found == open_.end() ? kUnknown : found->second.watch;
}

// Draws on the counter of the file handles, so a folder's number never equals that of an open
// file.
FileWatch FakeHost::WatchOfFolder(std::string_view) {
  return FileWatch{static_cast<std::uint64_t>(next_++), "", remote_files, true};
}

// Starts from the answers the test set in `inspection` and fills in the path and the file's own
// facts. Without the folder the file counts as missing, even if `files` has it.
FileInspection FakeHost::Inspect(std::string_view pcboard_path, std::size_t records) {
  FileInspection found = inspection;
  found.path = PathOnHost(pcboard_path);
  const auto file = files.find(std::string(pcboard_path));
  found.file_exists = found.folder_exists && file != files.end();
  if (found.file_exists) {
    found.size = file->second.size();
    found.records = file->second.substr(0, records);
    if (read_only) found.write_refusal = ErrorCode::kPathFileAccessError;
  }
  return found;
}

// The hook comes first, so it can change the contents or set a failure for this very access.
// flag_reads counts refused reads as well.
ErrorCode FakeHost::ReadBytesAt(FileHandle file, std::int64_t offset, std::span<std::uint8_t> bytes,
                                std::size_t& got) {
  if (before_flag_access) before_flag_access(offset);
  ++flag_reads;
  got = 0;
  if (transfer_failure) return ErrorCode{*transfer_failure};
  if (write_only) return ErrorCode::kPathFileAccessError;
  const std::string& data = DataOf(open_.at(file));
  const auto at = static_cast<std::size_t>(offset);
  // Reading at or past the end gives 0 bytes without an error, and a read across the end is cut
  // short: "02" read from offset 1 gives one byte.
  if (at < data.size()) got = data.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), at);
  return ErrorCode::kNone;
}

// flag_writes counts only writes that are carried out, because each refusal returns before it. One
// byte written at offset 2 of an empty file makes it 3 bytes long.
ErrorCode FakeHost::WriteBytesAt(FileHandle file, std::int64_t offset,
                                 std::span<const std::uint8_t> bytes) {
  if (before_flag_access) before_flag_access(offset);
  if (transfer_failure) return ErrorCode{*transfer_failure};
  if (read_only) return ErrorCode::kPathFileAccessError;
  if (disk_full) return ErrorCode::kDiskFull;
  ++flag_writes;
  std::string& data = DataOf(open_.at(file));
  const auto at = static_cast<std::size_t>(offset);
  // Bytes skipped over read back as zero bytes, as on most file systems.
  if (data.size() < at + bytes.size()) data.resize(at + bytes.size(), '\0');
  std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  return ErrorCode::kNone;
}

ErrorCode FakeHost::Close(FileHandle file) {
  // The handle is gone whatever the answer.
  auto found = open_.find(file);
  // The name is recorded even when the close reports a failure; an unknown handle leaves no
  // record.
  if (found != open_.end()) {
    closed.push_back(found->second.name);
    open_.erase(found);
  }
  return close_failure ? ErrorCode{*close_failure} : ErrorCode::kNone;
}

std::string FakeHost::PathOnHost(std::string_view pcboard_path) {
  return "host:" + std::string(pcboard_path);
}

FilePlace FakeHost::PlaceOf(std::string_view pcboard_path) {
  FilePlace place;
  place.name = pcboard_path;
  place.folder = "host:";
  place.file_there = files.contains(std::string(pcboard_path));
  return place;
}

// Every attempt is recorded in `logs`, whatever the outcome. A stuck log accepts the line without
// an error but never writes it, and only FlushLines tells.
ErrorCode FakeHost::AppendLine(const LogFile& log, std::string_view line) {
  logs.push_back(log);
  if (no_threads) return ErrorCode::kOutOfStringSpace;
  if (append_failure) return ErrorCode{*append_failure};
  if (log_stuck) return ErrorCode::kNone;
  std::string& text = files[log.path];
  text += line;
  text += '\n';
  return ErrorCode::kNone;
}

LinesWritten FakeHost::FlushLines(std::chrono::nanoseconds) {
  LinesWritten written;
  written.all = !log_stuck;
  if (no_threads) written.failure = ErrorCode::kOutOfStringSpace;
  if (append_failure) written.failure = ErrorCode{*append_failure};
  return written;
}

// The text always has kColumns characters, one for each cell, so an index plus 1 is a column;
// ColumnOf relies on this.
std::string RowText(const Screen& screen, int row) {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) {
    text += static_cast<char>(screen.At(row, column).byte);
  }
  return text;
}

std::string ShownRow(const Screen& screen, int row) {
  std::string text = RowText(screen, row);
  // In a blank row the search finds nothing and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TrimmedRow(const Screen& screen, int row) {
  std::string text = ShownRow(screen, row);
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

// Columns count from 1, which leaves 0 free to mean that the text is not in the row.
int ColumnOf(const Screen& screen, int row, const std::string& text) {
  const std::size_t at = RowText(screen, row).find(text);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// The letters start again after z: a length of 28 ends in "yzab".
std::string Pattern(int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
  return text;
}

// Each row gets its own letter, A in row 1 and B in row 2, so a row that moved can be recognised.
void FillRows() {
  for (int row = 1; row <= kRows; ++row) {
    MoveCursor(static_cast<std::int16_t>(row), 1);
    WriteText(std::string(kColumns, static_cast<char>('A' + row - 1)));
  }
}

}  // namespace eventsync

namespace eventsync {

// The whole line is passed as one word, blanks included. An empty line gives no words at all, not
// one empty word.
void RunToEnd(const std::string& command_line) {
  std::vector<std::string> arguments;
  if (!command_line.empty()) arguments.push_back(command_line);
  RunWords(arguments);
}

// Catches only the end of the process; any other exception goes on to the test and fails it.
void RunWords(const std::vector<std::string>& words) {
  try {
    RunProgram(words);
  } catch (const ProcessEnded&) {
  }
}

void InstallExample(FakeHost& host) { host.files["PCBOARD.DAT"] = "C:\\NET\\USERNET.DAT\r\n"; }

// Each reading returns the current time and then moves on by `step` hundredths. The count is
// shared because copies of a std::function must continue one clock, not each their own.
std::function<TimeOfDay()> RunningClock(TimeOfDay start, int step) {
  auto hundredths = std::make_shared<long>(
      ((start.hours * 60L + start.minutes) * 60 + start.seconds) * 100 + start.hundredths);
  return [hundredths, step] {
    // Wraps at midnight: after 23:59:59.99, which is 8639999, a step of 1 reads as 0:00:00.00.
    long now = *hundredths % (24L * 60 * 60 * 100);
    *hundredths += step;
    return TimeOfDay{static_cast<int>(now / 360000), static_cast<int>(now / 6000 % 60),
                     static_cast<int>(now / 100 % 60), static_cast<int>(now % 100)};
  };
}

std::vector<std::string> LogLines(FakeHost& host) {
  std::vector<std::string> lines;
  const std::string& text = host.files["event.log"];
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string LastLogLine(FakeHost& host) {
  const std::vector<std::string> lines = LogLines(host);
  return lines.empty() ? "" : lines.back();
}

}  // namespace eventsync
