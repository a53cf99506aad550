// Files: PCBOARD.DAT, read once; the node flag file, shared by every node; and
// the log of a run. Every operation reports how it went as an error code,
// ErrorCode::kNone when it is done: the files raise nothing, the program
// decides what a failure means.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace eventsync {

// A file the system has opened; the program keeps at most one (file slot 1).
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// The most bytes that one transfer of records moves: more than the records of
// the largest installation.
constexpr std::size_t kTransferBytes = 4096;

// What a wait needs to know of an open flag file to sleep until another
// program can have written it.
struct FileWatch {
  // Tells this opening from every other, a handle value used again after a
  // close included; 0 for a handle that OpenShared did not give.
  std::uint64_t opening = 0;
  // What the system's change notifications are to watch: the open file itself
  // or the folder that holds it, as the system's own Wait needs it.
  std::filesystem::path place;
  // On a network file system or a FUSE mount, whose clients hear of other
  // machines' writes late or never: only looking at the file can tell.
  bool remote = false;
  // `place` is the folder where a file that is missing is to appear (made,
  // linked or renamed there), rather than a file that is open.
  bool folder = false;
  // The file system told what it is of the open file. A handle of a file
  // deleted meanwhile through another mount may get no answer (ESTALE); then
  // `remote` is false, and only the folder can be asked.
  bool kind_known = true;
};

// Who may write a file, besides root or an administrator.
enum class Writers {
  kUnknown,   // the system does not tell by the file alone (an access list decides)
  kOwner,     // its owner only
  kGroup,     // its owner and the users of its group
  kEveryone,  // every user
};

// What Files::Inspect finds out about the node flag file by looking alone.
// Texts are for a person to read, in UTF-8; a refusal is the code that the
// modes would meet.
struct FileInspection {
  std::string path;   // the file as this machine names it (PathOnHost)
  std::string drive;  // how this machine takes the path's drive; empty without one
  // What opening it as OpenShared does would fail with before any transfer: a
  // malformed name, a missing folder or drive, something else at its name.
  ErrorCode open_failure = ErrorCode::kNone;
  bool folder_exists = false;
  bool file_exists = false;  // a regular file stands at its name
  std::string other_entry;   // what stands there instead, "a symbolic link"; else empty
  std::uint64_t size = 0;
  std::string owner;        // its owner and group; empty where the system does not tell
  std::string group;        // its group's name alone, for advice; empty likewise
  std::string permissions;  // its mode or attributes; of a missing file, as it would be made
  Writers writers = Writers::kUnknown;  // of a missing file, as it would be made
  // What reading and writing it (creating it, when missing) would fail with in
  // this program as it runs now; kNone where it may.
  ErrorCode read_refusal = ErrorCode::kNone;
  ErrorCode write_refusal = ErrorCode::kNone;
  // The file system of its folder, and how a wait watches the file there.
  std::string file_system;  // its kind and where it is mounted from
  bool remote = false;      // as FileWatch::remote: only looking can tell of a write
  std::string notifier;     // what tells a wait of a change where it is not remote
  bool read_only = false;   // mounted read-only: nothing can be made or written there
  // The type of one of the kernel's own file systems (proc, sysfs), which
  // hold no files of programs; empty for any other.
  std::string kernels_own;
  bool sshfs = false;
  bool glusterfs = false;               // a GlusterFS volume's FUSE mount
  std::optional<bool> sshfs_cache_off;  // on sshfs, whether cache=no is set, where it can be told
  // The first records of the file as it holds them (fewer where it ends
  // sooner), and what reading them failed with.
  std::string records;
  ErrorCode records_failure = ErrorCode::kNone;
};

// Where a file stands, or would stand: its name, and its folder by its path
// and by the identity that stays the folder's whatever path leads there
// (device and inode; volume and file index); the file's own identity where
// one stands there.
struct FilePlace {
  std::string name;
  // The folder's whole path, its links followed where the file system
  // answers; empty while it is not known.
  std::string folder;
  bool identified = false;  // the folder's identity is known
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool file_there = false;
  std::uint64_t file_volume = 0;
  std::uint64_t file = 0;
};

// The log of a run, as the files are to write it.
struct LogFile {
  // This system's own form of a path; "-" for standard error, which the
  // program otherwise leaves alone.
  std::string path;
  // The node flag file's place, which the log must never take, found on the
  // program's own thread (PlaceOf), so that the log's writer never waits on
  // the flag file's disk. While its folder is not known, a log of its name is
  // refused wherever it stands.
  FilePlace flag_file;
};

// The system's own words for a failure of the files, as it names its error
// ("Permission denied"), with the code the files made of it.
struct FailureWords {
  ErrorCode code = ErrorCode::kNone;
  std::string words;
};

// How far the lines handed over to a log were written.
struct LinesWritten {
  ErrorCode failure = ErrorCode::kNone;  // the first failure to write one
  bool all = true;                       // every line handed over is written, or has failed
};

class Files {
 public:
  virtual ~Files() = default;

  // Opens PCBOARD.DAT of the current directory for shared reading into `file`.
  virtual ErrorCode OpenConfiguration(FileHandle& file) = 0;
  // Reads the next bytes of a file opened by OpenConfiguration into `buffer`;
  // `got` is 0 at its end.
  virtual ErrorCode ReadNext(FileHandle file, char* buffer, std::size_t capacity,
                             std::size_t& got) = 0;
  // Opens the file that `pcboard_path` names in PCBoard's form (drive letter,
  // backslashes) into `file`: read/write, else write-only, else read-only;
  // shared, never truncated, never locked. A missing file is created empty
  // when `create` says so, else it is error 53. Only a regular file is taken:
  // a link, a FIFO, a device or a folder in its place is refused.
  virtual ErrorCode OpenShared(std::string_view pcboard_path, FileHandle& file, bool create) = 0;
  // Reads the bytes from `offset` on into `bytes` (at most kTransferBytes)
  // with one transfer, past every cache that could hide another node's write;
  // `got` is fewer than asked where the file ends sooner, 0 where it ends at
  // or before `offset`.
  virtual ErrorCode ReadBytesAt(FileHandle file, std::int64_t offset, std::span<std::uint8_t> bytes,
                                std::size_t& got) = 0;
  // Writes `bytes` (at most kTransferBytes) at `offset`, handed to the file
  // system at once: with one transfer, and another for the rest of them where
  // a file system takes fewer; kDiskFull when the medium takes none.
  virtual ErrorCode WriteBytesAt(FileHandle file, std::int64_t offset,
                                 std::span<const std::uint8_t> bytes) = 0;
  // The same for the one byte at `offset`, for whoever moves one byte alone:
  // no byte when the file ends at or before it.
  ErrorCode ReadByteAt(FileHandle file, std::int64_t offset, std::optional<std::uint8_t>& byte) {
    std::uint8_t read = 0;
    std::size_t got = 0;
    const ErrorCode failure = ReadBytesAt(file, offset, {&read, 1}, got);
    byte = got == 1 ? std::optional<std::uint8_t>(read) : std::nullopt;
    return failure;
  }
  ErrorCode WriteByteAt(FileHandle file, std::int64_t offset, std::uint8_t byte) {
    return WriteBytesAt(file, offset, {&byte, 1});
  }
  // Closes a file; the handle is gone whatever the answer.
  virtual ErrorCode Close(FileHandle file) = 0;
  // True when `file`, opened by OpenShared, was opened for writing alone,
  // reading being refused: its records cannot be read through it.
  virtual bool WriteOnly(FileHandle file) = 0;
  // False once the file at the path that `file` was opened by is no longer
  // the one open at `file`: deleted, renamed away or replaced, so that a new
  // opening of the path would find another file or none. True where it cannot
  // be told (a failure to look is the transfers' to report).
  virtual bool StillAtPath(FileHandle file) = 0;
  // How a change of `file`, opened by OpenShared, can be noticed; found out
  // once, at the open, and kept until the file is closed. Of a handle that
  // OpenShared did not give, a watch with opening 0.
  virtual const FileWatch& WatchOf(FileHandle file) = 0;
  // How a file's appearing at the path that `pcboard_path` names in PCBoard's
  // form can be noticed: a watch of its folder, an opening of its own.
  virtual FileWatch WatchOfFolder(std::string_view pcboard_path) = 0;

  // True where the file that `pcboard_path` names in PCBoard's form lies, or
  // would lie, on a network file system or a FUSE mount, where a failure may
  // be the way to a server that has gone: asked of its folder, or of the
  // nearest one above it that exists. True also where the file system does
  // not answer the question (a FUSE mount whose daemon has gone).
  virtual bool OnNetworkOrFuse(std::string_view pcboard_path) = 0;

  // What can be learnt of the flag file that `pcboard_path` names in PCBoard's
  // form, and of its first `records` records, without changing anything: no
  // file is opened for writing and none is created, the file's bytes and its
  // time of last change stay as they were, and so does its time of last
  // access where the system lets a reader keep it (O_NOATIME). Only a regular
  // file is opened, for reading.
  virtual FileInspection Inspect(std::string_view pcboard_path, std::size_t records) = 0;

  // The file that `pcboard_path` names on this machine, as a person reads it.
  virtual std::string PathOnHost(std::string_view pcboard_path) = 0;
  // Where the file that `pcboard_path` names stands, or would stand.
  virtual FilePlace PlaceOf(std::string_view pcboard_path) = 0;
  // Hands `line` over to be appended, with this system's line end, to `log`
  // with one write, and never waits for it: a log on a file server that does
  // not answer must not hold up the event. Gives the first failure to write a
  // line so far, kNone when there was none. Where the log's folder is shared,
  // whoever may write there could plant something at its name, so a log is
  // opened as the flag file is: only a regular file with one link, never what
  // a link at its name leads to, never a FIFO, a socket, a device or a folder,
  // and never in the flag file's place (its folder, by path or by identity,
  // and its name in any letter case) nor the flag file itself. A missing log
  // is made exclusively, readable and writable by the other nodes' users as
  // the umask allows. What is refused is error 75.
  virtual ErrorCode AppendLine(const LogFile& log, std::string_view line) = 0;
  // Waits at most `limit` until every line handed over is written, or has
  // failed.
  virtual LinesWritten FlushLines(std::chrono::nanoseconds limit) = 0;
  // Writes the lines held back for the terminal: a log on standard error
  // ("-") that is the terminal the screen is drawn on gets its lines only
  // once the terminal is handed back. Called then, at the end.
  virtual void WriteHeldLines() = 0;
  // The system's words for the last failure that the files met on the calling
  // thread, with the code they gave for it; nothing before the first.
  virtual FailureWords LastFailure() = 0;
};

}  // namespace eventsync
