// Files on a Linux file system: how PCBoard's paths and the system's refusals are
// read here, for the files and the wait of this platform and for their tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_errors.h"

namespace eventsync {

// The program's error code for `error` (an errno value) met during `operation`.
int ErrorCodeFor(int error, FileOperation operation);

// The host path that a path in PCBoard's form names: every backslash becomes
// '/', a leading drive letter with its colon is dropped ("C:\PCB\zelto.txt" is
// "/PCB/zelto.txt"; "PCB\zelto.txt" is relative to the current directory), and
// a component with no exact match on disk takes the name of an existing entry
// that matches it ignoring letter case; where none exists it stays as written.
std::string HostPath(std::string_view pcboard_path);

// What the files found out about a flag file when they opened it.
struct SharedFile {
  // Tells this opening from every other, a descriptor number used again after a
  // close included; 0 for a descriptor that OpenShared did not open.
  std::uint64_t opening = 0;
  // On a network file system or a FUSE mount, whose clients cache what they read
  // and hear nothing of other machines' writes: reads may have to ask the server
  // again, and a wait cannot be told of a change.
  bool network_or_fuse = false;
  bool write_protected = false;  // opened read-only because the medium refused writing
};

// What the system's files know of the flag file open at `fd`.
SharedFile SharedFileOf(int fd);

}  // namespace eventsync
