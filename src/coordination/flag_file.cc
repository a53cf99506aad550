#include "coordination/flag_file.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "console/centred_line.h"
#include "console/console.h"
#include "console/number_text.h"
#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "coordination/nodes.h"
#include "platform/failure.h"
#include "platform/host.h"

namespace eventsync {
namespace {

// How the open flag file stands.
struct FlagFileState {
  // The failure that began an outage, ridden out while the run has a time
  // limit; kNone while the file answers.
  ErrorCode outage = ErrorCode::kNone;
  std::string outage_detail;  // what the log's last line tells of it, should it end the run
  bool reopen = false;        // the file is to be opened again before the next transfer
  bool unopened = false;      // an outage at the start kept it from being opened at all
  bool gone = false;          // no file stands at its path: it is looked for again and again
  FileWatch watch;            // how a wait watches the open file (WatchOpenFile)
  FileWatch folder;           // while gone, how a file's appearing at its path is noticed
  std::optional<std::chrono::nanoseconds> looked;  // when the path was last looked at
  int replacements = 0;  // how often another file at the path took the open one's place
  // A failure was taken for that of a file no longer at its path, since the
  // last transfer that answered: the next is the file's own (LeftItsPath).
  bool followed = false;
  std::chrono::nanoseconds quiet_since{};  // when this program last opened or wrote it
};

std::string net_dir;
FileHandle file_slot_1 = kNoFile;
// The record buffer, FlagText's one byte: the last record read or written, a
// zero byte right after the opening.
char record_buffer = '\0';
FlagFileState flag_file_state;

// While the flag file does not answer, it is tried again this often.
constexpr std::chrono::milliseconds kRetryInterval(250);

// How often the flag file's path is looked at where only looking can tell that
// another file stands there now. On network and FUSE mounts, every three
// seconds: looking at a path costs an SMB server about six requests through
// smbnetfs, and beside the records' own looks (one request each, about sixteen
// a second) a waiting node then costs it under twenty requests a second. While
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
  const std::chrono::nanoseconds quiet = SinceStart() - flag_file_state.quiet_since;
  return std::clamp<std::chrono::nanoseconds>(quiet / 16, kQuickestLook, kSlowestLook);
}

// How the waits are to watch the file just opened into file slot 1: as the
// files tell of it. Where its file system would not say what it is (a handle
// of a file deleted meanwhile through another mount, as GlusterFS gives one),
// its folder is asked; where that does not answer either, it is taken for a
// network mount's, where only looking can tell of another node's write: a
// local disk's notifications would never come from there.
void WatchOpenFile() {
  Files& files = *TheHost().files;
  FileWatch watch = files.WatchOf(file_slot_1);
  if (!watch.kind_known) {
    watch.remote = InFileSystem([&] { return files.OnNetworkOrFuse(FlagFilePath()); });
  }
  flag_file_state.watch = std::move(watch);
}

// The row that tells of an outage while it lasts; no screen uses it otherwise.
constexpr float kOutageRow = 23;

// The file offset of record `record`; 63 below record 1, before the file is
// touched.
std::int64_t OffsetOf(std::int32_t record) {
  if (record < 1) Raise(ErrorCode::kBadRecordNumber);
  return std::int64_t{record} - 1;
}

// The file offset of the record that `node` names; 63 below record 1, before
// the file is touched.
std::int64_t RecordOffset(float node) { return OffsetOf(RoundToInt32(node)); }

// The records from `offset` on, `count` of them, in the log's words: "record
// 2", "records 2 to 999".
std::string RecordsName(std::int64_t offset, std::size_t count) {
  if (count == 1) return "record " + std::to_string(offset + 1);
  return "records " + std::to_string(offset + 1) + " to " +
         std::to_string(offset + static_cast<std::int64_t>(count));
}

// The number of records from `first` to `last`, which one transfer can move:
// 63 for a range that is empty or longer, before the file is touched.
std::size_t RangeSize(std::int32_t first, std::int32_t last) {
  if (last < first || std::int64_t{last} - first >= std::int64_t{kTransferBytes}) {
    Raise(ErrorCode::kBadRecordNumber);
  }
  return static_cast<std::size_t>(last - first) + 1;
}

// Raises `failure`, for the log's last line with `detail`: what was being done
// to which file, and the system's words (FlagFileFailureDetail).
[[noreturn]] void RaiseWith(ErrorCode failure, std::string detail) {
  NoteEndDetail(Ending::kFailure, std::move(detail));
  Raise(failure);
}

// A failure of the flag file while `doing` it ("reading record 2 of"). Raised at once, as at every
// failure, unless the run has a time limit and the failure may pass (an input/output error, a drive
// not ready, a server gone, a stale handle): then it is an outage, which row 23 shows and the log
// tells, and the file is opened again before the next transfer, the handle being lost as likely as
// not. Once the limit has passed, the outage's first failure is raised.
void RideOut(ErrorCode failure, std::string_view doing) {
  FlagFileState& flag_file = flag_file_state;
  if (flag_file.outage == ErrorCode::kNone) {
    std::string detail = FlagFileFailureDetail(doing, failure);
    if (!TimeLimit() || !MayPass(failure)) RaiseWith(failure, std::move(detail));
    flag_file.outage = failure;
    flag_file.outage_detail = std::move(detail);
    PrintAside(kYellow, kOutageRow,
               "Error number : " + std::to_string(Number(failure)) + ", retrying");
    LogLine(ErrorText(failure) + ", retrying");
  }
  flag_file.reopen = true;
  if (TimeLimitReached()) RaiseWith(flag_file.outage, flag_file.outage_detail);
}

// The flag file has answered: an outage is over.
void Answered() {
  FlagFileState& flag_file = flag_file_state;
  flag_file.followed = false;
  if (flag_file.outage == ErrorCode::kNone) return;
  flag_file.outage = ErrorCode::kNone;
  flag_file.outage_detail.clear();
  PrintAside(kWhite, kOutageRow, "");
  LogLine("the flag file answers again");
}

// How long a run waits to try the flag file again while it does not answer,
// or while no file stands at its path.
std::chrono::nanoseconds RetryInterval() {
  if (flag_file_state.gone) return kGonePathInterval;
  return kRetryInterval;
}

// True while no file stands at the flag file's path, on a disk whose folder
// tells of a file made there: the wait sleeps on the folder's notifications.
bool GoneFromALocalFolder() {
  const FlagFileState& flag_file = flag_file_state;
  return flag_file.gone && flag_file.outage == ErrorCode::kNone && !flag_file.folder.remote;
}

// True when the flag file's path is to be looked at now. While the file does
// not answer, or none stands there, it is looked at once a retry interval, not
// once for every record of a pass; on a local disk, where notifications tell
// of a change, every time.
bool PathLookDue() {
  FlagFileState& flag_file = flag_file_state;
  const bool retrying = flag_file.gone || flag_file.outage != ErrorCode::kNone;
  if (GoneFromALocalFolder()) return true;
  if (!retrying && !flag_file.watch.remote) return true;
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
    SleepUntil(WakeOn{.key = or_key, .watch = &flag_file_state.folder}, kForever);
  } else {
    SleepUntil(WakeOn{.key = or_key}, RetryInterval());
  }
}

// A transfer of the open flag file has failed. Where the file at its path is
// no longer the one open (deleted or replaced through another mount), the
// failure is the old file's: its handle may have gone stale, as GlusterFS's
// does. The old file is given up, whatever its closing answers, and the one
// at the path is opened in its place at the next transfer, as a look at the
// path would have it; true then. Once only until a transfer answers: a
// failure after that is the file's own.
bool LeftItsPath() {
  FlagFileState& flag_file = flag_file_state;
  if (flag_file.followed || flag_file.reopen || flag_file.outage != ErrorCode::kNone ||
      InFileSystem([&] { return TheHost().files->StillAtPath(file_slot_1); })) {
    return false;
  }
  flag_file.followed = true;
  flag_file.reopen = true;
  flag_file.looked.reset();  // the path is looked at by the next transfer, not at the next look
  (void)EmptyFileSlot1();
  LogLine("another file stands at the flag file's path: it is opened in place of the old");
  return true;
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
  FlagFileState& flag_file = flag_file_state;
  Files& files = *TheHost().files;
  if (!flag_file.reopen) {
    if (flag_file.outage != ErrorCode::kNone || !PathLookDue() ||
        InFileSystem([&] { return files.StillAtPath(file_slot_1); })) {
      return true;
    }
    flag_file.reopen = true;
    LogLine("another file stands at the flag file's path: it is opened in place of the old");
  } else if (!PathLookDue()) {
    // Tried again at the next retry; at the time limit the outage ends the run.
    if (flag_file.outage != ErrorCode::kNone && TimeLimitReached()) {
      RaiseWith(flag_file.outage, flag_file.outage_detail);
    }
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
    file_slot_1 = file;
    WatchOpenFile();
    NoteFlagFilePlace();
    if (flag_file.outage == ErrorCode::kNone) ++flag_file.replacements;
    flag_file.reopen = false;
    flag_file.unopened = false;
    flag_file.quiet_since = SinceStart();
    if (flag_file.gone) {
      flag_file.gone = false;
      PrintAside(kWhite, kOutageRow, "");
      LogLine("a flag file stands at its path again");
    }
    return true;
  }
  const bool missing = failure == ErrorCode::kFileNotFound || failure == ErrorCode::kPathNotFound;
  if (missing && flag_file.outage == ErrorCode::kNone) {
    if (!flag_file.gone) {
      flag_file.gone = true;
      flag_file.folder = InFileSystem([&] { return files.WatchOfFolder(FlagFilePath()); });
      PrintAside(kYellow, kOutageRow, kNoFlagFile);
      LogLine("no flag file stands at its path: waiting for one");
    }
  } else {
    // While the file server is away its paths may fail in any way, and the
    // outage goes on; otherwise a link, a FIFO or a device in the file's place
    // is refused as at the start.
    RideOut(failure, "opening");
  }
  return false;
}

// Reads the `records` from `offset` on with one transfer, into `got` of them.
ErrorCode ReadAt(std::int64_t offset, std::span<char> records, std::size_t& got) {
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(records.data()),
                                      records.size());
  return InFileSystem(
      [&] { return TheHost().files->ReadBytesAt(file_slot_1, offset, bytes, got); });
}

// Reads the `records` from `offset` on with one read, straight from the file:
// another node may have written them just now. Those past the file's end keep
// the zero bytes they hold, and are not read again; so do all of them while
// the file does not answer, and then it gives false.
bool ReadRecords(std::int64_t offset, std::span<char> records) {
  if (!Opened()) return false;
  std::size_t got = 0;
  const ErrorCode failure = ReadAt(offset, records, got);
  if (failure != ErrorCode::kNone) {
    std::fill(records.begin(), records.end(), '\0');
    if (!LeftItsPath()) RideOut(failure, "reading " + RecordsName(offset, records.size()) + " of");
    return false;
  }
  std::fill(records.begin() + static_cast<std::ptrdiff_t>(got), records.end(), '\0');
  Answered();
  return true;
}

// The record buffer takes the first character of `value`, a blank when empty.
void StoreValue(std::string_view value) { record_buffer = value.empty() ? ' ' : value.front(); }

// True when `found`, read back from a record right after `written` went
// there, may be what the record's other writer put there since (a node's
// answer to the request, or to a release that crossed it; the controller's
// release of a node that answered, or its next request). It may as well be
// what the record held before a write that was lost: the write is made once
// more, and then only its own byte will do. The other writer crosses it once
// at most, and a node that holds answers a request written over its answer
// again within its next slice.
bool MayHaveCrossed(char written, char found) {
  if (written == FLAG_ACKNOWLEDGED.front()) {
    return found == FLAG_CLEARED.front() || found == FLAG_HOLD.front();
  }
  return found == FLAG_ACKNOWLEDGED.front();
}

// A write of the record at `offset` that did not reach the file, as the read
// that followed it found (`what`), is error 75, at once. The log's last line
// tells what to do where the bytes did not stay or the bricks refused them
// (`not_kept`). The file is given up before the error trap closes it: its
// close would only fail with the same lost write again, and turn the report
// into the fatal one.
[[noreturn]] void FailLostWrite(std::int64_t offset, bool not_kept, const std::string& what) {
  std::string detail =
      FlagFileFailureDetail("writing " + RecordsName(offset, 1) + " of", ErrorCode::kNone);
  if (!detail.empty()) {
    detail += not_kept ? ": the file system did not keep the write: on GlusterFS, set "
                         "network.remote-dio enable; see /CHECK (" +
                             what + ")"
                       : ": the write could not be read back (" + what + ")";
  }
  (void)EmptyFileSlot1();
  RaiseWith(ErrorCode::kPathFileAccessError, std::move(detail));
}

// Where only looking can tell of another node's write (network and FUSE
// mounts), the records just written (`written`, from `offset` on) are read
// back at once, past the client's cache: such a file system may report a
// write done that never reaches the file. GlusterFS with its default volume
// options does so: its bricks refuse the transfer, and the client tells of it
// only at the next read. A record that reads back neither its byte nor what
// another may have written since is a failed write, error 75, which ends the
// run at once, time limit or not: a volume's options do not mend themselves.
// Gives kNone when the write was kept, or cannot be read back (a file opened
// for writing alone); with `again` where it is to be made once more: a record
// read back what another writer may have put there since (but not when
// `strict`), or the file is no longer at its path. The read's failure where it
// may pass, for the caller to ride out and write again.
ErrorCode ReadBack(std::int64_t offset, const std::string& written, bool strict, bool& again) {
  again = false;
  if (!flag_file_state.watch.remote || TheHost().files->WriteOnly(file_slot_1)) {
    return ErrorCode::kNone;
  }
  std::string found(written.size(), '\0');
  std::size_t got = 0;
  if (const ErrorCode failure = ReadAt(offset, found, got); failure != ErrorCode::kNone) {
    if (LeftItsPath()) {
      again = true;
      return ErrorCode::kNone;
    }
    if (TimeLimit() && MayPass(failure)) return failure;
    const FailureWords last = TheHost().files->LastFailure();
    // Bricks that refuse the transfer tell so as a positioning that failed.
    FailLostWrite(offset, failure == ErrorCode::kBadRecordNumber,
                  "reading it back: " + (last.code == failure ? last.words : ErrorText(failure)));
  }
  std::size_t record = 0;
  for (; record < got; ++record) {
    if (found[record] == written[record]) continue;
    if (strict || !MayHaveCrossed(written[record], found[record])) break;
    again = true;
  }
  if (record == written.size()) return ErrorCode::kNone;
  FailLostWrite(offset + static_cast<std::int64_t>(record), true,
                record < got ? "it reads back " + ByteText(static_cast<std::uint8_t>(found[record]))
                             : "the file ends before it");
}

// Writes the record buffer's byte into `count` records from `offset` on, with
// one write. Raises 61 when the medium is full (after closing the file), the
// file's code when it fails; with a time limit, a failure that may pass is an
// outage instead, and the records are written again until the file answers.
void WriteRecords(std::int64_t offset, std::size_t count) {
  const std::string bytes(count, record_buffer);
  const std::string doing = "writing " + RecordsName(offset, count) + " of";
  bool strict = false;  // the write was made once more after a read-back: its own bytes only
  for (;;) {
    if (Opened()) {
      const ErrorCode failure = InFileSystem([&] {
        return TheHost().files->WriteBytesAt(
            file_slot_1, offset, {reinterpret_cast<const std::uint8_t*>(bytes.data()), count});
      });
      if (failure == ErrorCode::kDiskFull) {
        std::string detail = FlagFileFailureDetail(doing, failure);
        CloseFileSlot1();
        RaiseWith(ErrorCode::kDiskFull, std::move(detail));
      }
      bool again = false;
      if (failure != ErrorCode::kNone) {
        if (!LeftItsPath()) RideOut(failure, doing);
      } else if (const ErrorCode unread = ReadBack(offset, bytes, strict, again);
                 unread != ErrorCode::kNone) {
        RideOut(unread, "reading back " + RecordsName(offset, count) + " of");
      } else if (again) {
        strict = true;
        continue;
      } else {
        break;
      }
    } else if (flag_file_state.gone && TimeLimitReached()) {
      // Records that are to be written where no file has come: the write, and
      // the run with it, fails as a path that names nothing.
      RaiseWith(ErrorCode::kPathNotFound,
                FlagFileFailureDetail(doing, ErrorCode::kNone) + ": no file stands at its path");
    }
    // Written again once the file answers. Should the write that failed have
    // reached the file after all, a node may have answered since, and a
    // request written again over its answer: a node that holds answers a
    // request again within its next slice.
    SleepUntilFileAnswers(false);
  }
  Answered();
  flag_file_state.quiet_since = SinceStart();
  LogLine(RecordsName(offset, count) + ": wrote \"" + std::string(1, record_buffer) + "\"");
}

}  // namespace

const std::string& NetDir() { return net_dir; }

void SetNetDir(std::string folder) { net_dir = std::move(folder); }

FileHandle FileSlot1() { return file_slot_1; }

void FillFileSlot1(FileHandle file) { file_slot_1 = file; }

void CloseFileSlot1() {
  const ErrorCode failure = EmptyFileSlot1();
  if (failure != ErrorCode::kNone) RaiseWith(failure, FlagFileFailureDetail("closing", failure));
}

ErrorCode EmptyFileSlot1() {
  // Emptied first: a close that fails is not tried again by the error trap.
  FileHandle file = std::exchange(file_slot_1, kNoFile);
  if (file == kNoFile) return ErrorCode::kNone;
  return InFileSystem([file] { return TheHost().files->Close(file); });
}

void ResetFlagFile() {
  net_dir.clear();
  file_slot_1 = kNoFile;
  record_buffer = '\0';
  flag_file_state = FlagFileState{};
}

void OpenFlagFile() {
  CloseFileSlot1();
  record_buffer = '\0';
  flag_file_state = FlagFileState{};
  flag_file_state.quiet_since = SinceStart();
  Files& files = *TheHost().files;
  FileHandle file = kNoFile;
  const ErrorCode failure =
      InFileSystem([&] { return files.OpenShared(FlagFilePath(), file, true); });
  if (failure == ErrorCode::kNone) {
    file_slot_1 = file;
    WatchOpenFile();
    NoteFlagFilePlace();
    return;
  }
  // An outage at the start is ridden out as one in a wait, and the file is
  // made, when missing, once its disk answers. No such device is one only on
  // a network or FUSE mount, whose server may come back; elsewhere it is a
  // drive letter that is wrong, which will not mend itself.
  if (failure == ErrorCode::kDeviceUnavailable && TimeLimit() &&
      !InFileSystem([&] { return files.OnNetworkOrFuse(FlagFilePath()); })) {
    RaiseWith(failure, FlagFileFailureDetail("opening", failure));
  }
  flag_file_state.unopened = true;
  RideOut(failure, "opening");
}

std::string_view ReadFlag(float node) {
  const std::int64_t offset = RecordOffset(node);
  // Nothing is known of a record that does not answer: a zero byte, no flag.
  record_buffer = '\0';
  ReadRecords(offset, {&record_buffer, 1});
  return FlagText();
}

bool ReadFlagRange(std::int32_t first, std::int32_t last, std::string& records) {
  const std::int64_t offset = OffsetOf(first);
  records.assign(RangeSize(first, last), '\0');
  const bool answered = ReadRecords(offset, records);
  record_buffer = records.back();
  return answered;
}

void WriteFlag(float node, std::string_view value) {
  StoreValue(value);
  WriteRecords(RecordOffset(node), 1);
}

void WriteFlagRange(std::int32_t first, std::int32_t last, std::string_view value) {
  StoreValue(value);
  const std::int64_t offset = OffsetOf(first);
  WriteRecords(offset, RangeSize(first, last));
}

void WriteEveryNode(std::string_view value) {
  std::vector<std::int32_t> records;
  ForEachNode([&](float node) { records.push_back(RoundToInt32(node)); });
  if (!records.empty()) WriteFlagRange(records.front(), records.back(), value);
}

std::string FlagFilePath() { return net_dir + std::string(NodeFlagFile); }

std::string_view FlagText() { return std::string_view(&record_buffer, 1); }

void SleepUntilFlagChange(bool or_key) {
  const FlagFileState& flag_file = flag_file_state;
  // A file to be opened again has no watch of its own yet.
  if (flag_file.outage != ErrorCode::kNone || flag_file.gone || flag_file.reopen) {
    SleepUntilFileAnswers(or_key);
  } else {
    const FileWatch& watch = flag_file.watch;
    SleepUntil(WakeOn{.key = or_key, .watch = &watch}, watch.remote ? LookInterval() : kForever);
  }
}

int FlagFileReplacements() { return flag_file_state.replacements; }

void ShowTimeLimitReached() { PrintCentered(kLightRed, kBlack, 24, kTimeLimitReached); }

bool WaitEndedAtTimeLimit() {
  if (!TimeLimitReached()) return false;
  if (flag_file_state.outage != ErrorCode::kNone) {
    RaiseWith(flag_file_state.outage, flag_file_state.outage_detail);
  }
  ShowTimeLimitReached();
  return true;
}

}  // namespace eventsync
