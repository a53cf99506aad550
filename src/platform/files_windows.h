// Files on Windows: how PCBoard's paths and the system's refusals are read here,
// for the files and the wait of this platform and for their tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_errors.h"
#include "platform/files.h"

namespace eventsync {

// The program's error code for `error` (a GetLastError value) met during `operation`.
int ErrorCodeFor(std::uint32_t error, FileOperation operation);

// The Windows path that a path in PCBoard's form names: the same text, drive
// letters, UNC names and letter case as written, its bytes read in the OEM code
// page (the one DOS programs of this machine write file names in).
std::wstring NativePath(std::string_view pcboard_path);

// How a change of the open flag file can be noticed: the folder to watch for
// change notifications, or none where they cannot see every write.
struct WatchPlace {
  std::wstring folder;         // the full path of the file's folder
  bool notifications = false;  // false: look again at short intervals
};
WatchPlace WatchPlaceOf(FileHandle file);

// A number that tells one opening of the flag file from every other, a handle
// value used again after a close included; 0 for a handle it did not open.
std::uint64_t OpeningOf(FileHandle file);

// Whether change notifications of the folder at `full_path` see every write to
// its files: not on a network drive or a UNC path, where the server decides
// whether and when it reports other machines' writes, nor on a drive of
// unknown kind; nor under wine, whose drives are Unix folders that may be
// network or FUSE mounts. Pure.
bool NotificationsSeeEveryWrite(std::wstring_view full_path, unsigned drive_type, bool under_wine);

// True when the program runs under wine rather than on Windows itself.
bool UnderWine();

}  // namespace eventsync
