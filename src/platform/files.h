// Files: PCBOARD.DAT, read once, and the node flag file, shared by every node.
// Every failure is raised as Failure with the program's error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace eventsync {

// A file the system has opened; the program keeps at most one (file slot 1).
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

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
};

class Files {
 public:
  virtual ~Files() = default;

  // Opens PCBOARD.DAT of the current directory for shared reading.
  virtual FileHandle OpenConfiguration() = 0;
  // Reads the next bytes of a file opened by OpenConfiguration; 0 at its end.
  virtual std::size_t ReadNext(FileHandle file, char* buffer, std::size_t capacity) = 0;
  // Opens the file that `pcboard_path` names in PCBoard's form (drive letter,
  // backslashes), creating it empty when missing: read/write, else write-only,
  // else read-only; shared, never truncated, never locked. Only a regular file
  // is taken: a link, a FIFO, a device or a folder in its place is refused.
  virtual FileHandle OpenShared(std::string_view pcboard_path) = 0;
  // Reads the byte at `offset` into `byte` with one transfer, past every cache
  // that could hide another node's write; false when the file ends at or before
  // `offset`.
  virtual bool ReadByteAt(FileHandle file, std::int64_t offset, std::uint8_t& byte) = 0;
  // Writes `byte` at `offset` with one transfer, handed to the file system at
  // once; returns the number of bytes written (0 when the medium is full).
  virtual std::size_t WriteByteAt(FileHandle file, std::int64_t offset, std::uint8_t byte) = 0;
  // Closes a file.
  virtual void Close(FileHandle file) = 0;
  // How a change of `file`, opened by OpenShared, can be noticed; found out
  // once, at the open, and kept until the file is closed. Of a handle that
  // OpenShared did not give, a watch with opening 0.
  virtual const FileWatch& WatchOf(FileHandle file) = 0;
};

}  // namespace eventsync
