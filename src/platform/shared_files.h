// What the files know of the flag files they have open, the same on every
// system: each opening's watch, how it was opened, by what path, and the
// identity that stays the open file's whatever its name comes to mean.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <utility>

#include "platform/files.h"

namespace eventsync {

// What the files found out about a flag file when they opened it.
struct SharedFile {
  // Its opening's number, counted from 1; what the system's change
  // notifications are to watch; whether only looking can tell of a write.
  FileWatch watch;
  bool write_protected = false;  // opened read-only because the medium refused writing
  bool write_only = false;       // opened for writing alone: its records cannot be read
  std::filesystem::path path;    // what it was opened by, in this system's form
  // The open file's identity: device and inode; volume serial number and
  // file index.
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};

// The flag files open now, by their handles, and the count of openings.
class SharedFiles {
 public:
  // The number of the next opening, counted from 1, which no other opening has had.
  std::uint64_t NextOpening() { return ++openings_; }
  // Keeps what is known of the file just opened at `file`.
  void Keep(FileHandle file, SharedFile shared) { files_[file] = std::move(shared); }
  // What is known of the file open at `file`; of any other handle, nothing (an
  // empty path, a watch with opening 0). Asked by every sleep that watches the
  // file: no copy is made.
  const SharedFile& About(FileHandle file) const;
  // Forgets the file at `file`, which is being closed.
  void Forget(FileHandle file) { files_.erase(file); }

 private:
  std::map<FileHandle, SharedFile> files_;
  std::uint64_t openings_ = 0;
};

}  // namespace eventsync
