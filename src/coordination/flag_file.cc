#include "coordination/flag_file.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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

// How often the flag file's path is looked at where only looking can tell that
// another file stands there now. On network and FUSE mounts, every three
// seconds: looking at a path costs an SMB server three requests (open, ask,
// close), and the records' own looks leave room for one a second at most. While
// no file stands there at all, every second. On a local disk the file's own
// change notifications wake the wait, and the path is looked at every time.
constexpr std::chrono::seconds kPathInterval(3);
constexpr std::chrono::seconds kGonePathInterval(1);

// Where only looking can tell of another node's write (network and FUSE
// mounts), the time to the next look is a sixteenth of the time the file has
// been quiet for this program, since it opened or last wrote it: 2 ms right
// after, up to 60 ms after a second. A hand-off is quick just after a write,
// when the answer is due, and a wait that goes on for hours costs a file
// server fewer than twenty requests a second, its path's looks included.
constexpr std::chrono::milliseconds kQuickestLook(2);
constexpr std::chrono::milliseconds kSlowestLook(60);

std::chrono::nanoseconds LookInterval() {
  const std::chrono::nanoseconds quiet = SinceStart() - Program.FlagFile.quiet_since;
  return std::clamp<std::chrono::nanoseconds>(quiet / 16, kQuickestLook, kSlowestLook);
}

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
  FlagFileState& flag_file = Program.FlagFile;
  if (flag_file.outage == ErrorCode::kNone) {
    if (!Program.Options.time_limit || !MayPass(failure)) Raise(failure);
    flag_file.outage = failure;
    PrintAside(14, kOutageRow, "Error number : " + std::to_string(Number(failure)) + ", retrying");
    LogLine(ErrorText(failure) + ", retrying");
  }
  flag_file.reopen = true;
  if (TimeLimitReached()) Raise(flag_file.outage);
}

// The flag file has answered: an outage is over.
void Answered() {
  FlagFileState& flag_file = Program.FlagFile;
  if (flag_file.outage == ErrorCode::kNone) return;
  flag_file.outage = ErrorCode::kNone;
  PrintAside(7, kOutageRow, "");
  LogLine("the flag file answers again");
}

// How long a run waits to try the flag file again while it does not answer,
// or while no file stands at its path.
std::chrono::nanoseconds RetryInterval() {
  if (Program.FlagFile.gone) return kGonePathInterval;
  return kRetryInterval;
}

// True while no file stands at the flag file's path, on a disk whose folder
// tells of a file made there: the wait sleeps on the folder's notifications.
bool GoneFromALocalFolder() {
  const FlagFileState& flag_file = Program.FlagFile;
  return flag_file.gone && flag_file.outage == ErrorCode::kNone && !flag_file.folder.remote;
}

// True when the flag file's path is to be looked at now. While the file does
// not answer, or none stands there, it is looked at once a retry interval, not
// once for every record of a pass; on a local disk, where notifications tell
// of a change, every time.
bool PathLookDue() {
  FlagFileState& flag_file = Program.FlagFile;
  const bool retrying = flag_file.gone || flag_file.outage != ErrorCode::kNone;
  if (GoneFromALocalFolder()) return true;
  if (!retrying && !TheHost().files->WatchOf(Program.FileSlot1).remote) return true;
  const std::chrono::nanoseconds now = SinceStart();
  const std::chrono::nanoseconds every = retrying ? RetryInterval() : kPathInterval;
  if (flag_file.looked && now - *flag_file.looked < every) return false;
  flag_file.looked = now;
  return true;
}

// Sleeps until the flag file can answer again, or a file can stand at its
// path again (or, with `or_key`, a keystroke can be waiting). During an
// outage nothing can tell of the file's answering again, nor on a network or
// FUSE mount of a file's standing at the path again: they are looked for
// again after a while. A local folder tells at once of a file made there.
void SleepUntilFileAnswers(bool or_key) {
  if (GoneFromALocalFolder()) {
    SleepUntil(WakeOn{.key = or_key, .watch = &Program.FlagFile.folder}, kForever);
  } else {
    SleepUntil(WakeOn{.key = or_key}, RetryInterval());
  }
}

// The row 23 message while no file stands at the flag file's path.
constexpr std::string_view kNoFlagFile = "No flag file at its path: waiting for one";

// The flag file open in file slot 1, and the one at its path: false while
// none can be read. A file that is no longer the one at its path (deleted,
// renamed away, replaced) is given up, and the path opened again in the same
// way as at the start, but never created: while no file stands there, the
// program waits for one. The same after an outage has lost the handle; one
// at the start, before the file was ever open, makes it when it is missing.
bool Opened() {
  FlagFileState& flag_file = Program.FlagFile;
  Files& files = *TheHost().files;
  if (!flag_file.reopen) {
    if (flag_file.outage != ErrorCode::kNone || !PathLookDue() ||
        InFileSystem([&] { return files.StillAtPath(Program.FileSlot1); })) {
      return true;
    }
    flag_file.reopen = true;
    LogLine("another file stands at the flag file's path: it is opened in place of the old");
  } else if (!PathLookDue()) {
    // Tried again at the next retry; at the time limit the outage ends the run.
    if (flag_file.outage != ErrorCode::kNone && TimeLimitReached()) Raise(flag_file.outage);
    return false;
  }
  // The handle is given up whatever its closing answers.
  (void)EmptyFileSlot1();
  FileHandle file = kNoFile;
  // Nothing is created once the file was open: where a mount has gone, its
  // path may lead to a local folder, and a flag file made there would be one
  // that no other node sees. A file not yet opened is made as at any start.
  const ErrorCode failure =
      InFileSystem([&] { return files.OpenShared(FlagFilePath(), file, flag_file.unopened); });
  if (failure == ErrorCode::kNone) {
    Program.FileSlot1 = file;
    NoteFlagFilePlace();
    if (flag_file.outage == ErrorCode::kNone) ++flag_file.replacements;
    flag_file.reopen = false;
    flag_file.unopened = false;
    flag_file.quiet_since = SinceStart();
    if (flag_file.gone) {
      flag_file.gone = false;
      PrintAside(7, kOutageRow, "");
      LogLine("a flag file stands at its path again");
    }
    return true;
  }
  const bool missing = failure == ErrorCode::kFileNotFound || failure == ErrorCode::kPathNotFound;
  if (missing && flag_file.outage == ErrorCode::kNone) {
    if (!flag_file.gone) {
      flag_file.gone = true;
      flag_file.folder = InFileSystem([&] { return files.WatchOfFolder(FlagFilePath()); });
      PrintAside(14, kOutageRow, kNoFlagFile);
      LogLine("no flag file stands at its path: waiting for one");
    }
  } else {
    // While the file server is away its paths may fail in any way, and the
    // outage goes on; otherwise a link, a FIFO or a device in the file's place
    // is refused as at the start.
    RideOut(failure);
  }
  return false;
}

}  // namespace

void OpenFlagFile() {
  CloseFileSlot1();
  Program.RecordBuffer = '\0';
  Program.FlagFile = FlagFileState{};
  Program.FlagFile.quiet_since = SinceStart();
  Files& files = *TheHost().files;
  FileHandle file = kNoFile;
  const ErrorCode failure =
      InFileSystem([&] { return files.OpenShared(FlagFilePath(), file, true); });
  if (failure == ErrorCode::kNone) {
    Program.FileSlot1 = file;
    NoteFlagFilePlace();
    return;
  }
  // An outage at the start is ridden out as one in a wait, and the file is
  // made, when missing, once its disk answers. No such device is one only on
  // a network or FUSE mount, whose server may come back; elsewhere it is a
  // drive letter that is wrong, which will not mend itself.
  if (failure == ErrorCode::kDeviceUnavailable && Program.Options.time_limit &&
      !InFileSystem([&] { return files.OnNetworkOrFuse(FlagFilePath()); })) {
    Raise(failure);
  }
  Program.FlagFile.unopened = true;
  RideOut(failure);
}

std::string_view ReadFlag(float node) {
  const std::int64_t offset = RecordOffset(node);
  // Nothing is known of a record that does not answer: a zero byte, no flag.
  Program.RecordBuffer = '\0';
  if (!Opened()) return FlagText();
  std::optional<std::uint8_t> byte;
  // Every read goes to the file: another node may have written it just now.
  const ErrorCode failure =
      InFileSystem([&] { return TheHost().files->ReadByteAt(Program.FileSlot1, offset, byte); });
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
    if (Opened()) {
      const ErrorCode failure = InFileSystem([&] {
        return TheHost().files->WriteByteAt(Program.FileSlot1, offset,
                                            static_cast<std::uint8_t>(buffer));
      });
      if (failure == ErrorCode::kNone) break;
      if (failure == ErrorCode::kDiskFull) {
        CloseFileSlot1();
        Raise(ErrorCode::kDiskFull);
      }
      RideOut(failure);
    } else if (Program.FlagFile.gone && TimeLimitReached()) {
      // A record that is to be written where no file has come: the write, and
      // the run with it, fails as a path that names nothing.
      Raise(ErrorCode::kPathNotFound);
    }
    // Written again after an outage: a record is one byte that only its owner
    // writes, so a second write of it changes nothing that another made.
    SleepUntilFileAnswers(false);
  }
  Answered();
  Program.FlagFile.quiet_since = SinceStart();
  LogLine(RecordName(offset) + ": wrote \"" + std::string(1, buffer) + "\"");
}

std::string FlagFilePath() { return Program.NetDir + std::string(NodeFlagFile); }

std::string_view FlagText() { return std::string_view(&Program.RecordBuffer, 1); }

void SleepUntilFlagChange(bool or_key) {
  const FlagFileState& flag_file = Program.FlagFile;
  if (flag_file.outage != ErrorCode::kNone || flag_file.gone) {
    SleepUntilFileAnswers(or_key);
  } else {
    const FileWatch& watch = TheHost().files->WatchOf(Program.FileSlot1);
    SleepUntil(WakeOn{.key = or_key, .watch = &watch}, watch.remote ? LookInterval() : kForever);
  }
}

int FlagFileReplacements() { return Program.FlagFile.replacements; }

bool WaitEndedAtTimeLimit() {
  if (!TimeLimitReached()) return false;
  if (Program.FlagFile.outage != ErrorCode::kNone) Raise(Program.FlagFile.outage);
  EndWaitAtTimeLimit();
  return true;
}

}  // namespace eventsync
