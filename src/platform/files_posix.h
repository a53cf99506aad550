// Files on a POSIX file system: PCBOARD.DAT and the shared node flag file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace eventsync {

// What the program was doing when the operating system refused it.
enum class FileOperation {
  kOpenConfiguration,  // opening PCBOARD.DAT
  kReadConfiguration,  // reading it
  kOpenShared,         // opening the node flag file
  kCreate,             // creating it
  kRead,               // reading a record
  kWrite,              // writing a record
  kClose,
};

// The program's error code for `error` (an errno value) met during `operation`.
int ErrorCodeFor(int error, FileOperation operation);

// The host path that a path in PCBoard's form names: every backslash becomes
// '/', a leading drive letter with its colon is dropped ("C:\PCB\zelto.txt" is
// "/PCB/zelto.txt"; "PCB\zelto.txt" is relative to the current directory), and
// a component with no exact match on disk takes the name of an existing entry
// that matches it ignoring letter case; where none exists it stays as written.
std::string HostPath(std::string_view pcboard_path);

FileHandle OpenConfigurationFile();
std::size_t ReadNextBytes(FileHandle file, char* buffer, std::size_t capacity);
FileHandle OpenSharedFile(std::string_view pcboard_path);
bool ReadFileByte(FileHandle file, std::int64_t offset, std::uint8_t& byte);
std::size_t WriteFileByte(FileHandle file, std::int64_t offset, std::uint8_t byte);
void CloseFile(FileHandle file);

}  // namespace eventsync
