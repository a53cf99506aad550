// Files on Windows: how PCBoard's paths and the system's refusals are read here,
// for the files of this platform and for their tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_errors.h"
#include "platform/files.h"

namespace eventsync {

// The program's error code for `error` (a GetLastError value) met during `operation`.
ErrorCode ErrorCodeFor(std::uint32_t error, FileOperation operation);

// The Windows path that a path in PCBoard's form names: the same text, drive
// letters, UNC names and letter case as written, its bytes read in the OEM code
// page (the one DOS programs of this machine write file names in).
std::wstring NativePath(std::string_view pcboard_path);

// Whether change notifications of the folder at `full_path` see every write to
// its files: not on a network drive or a UNC path, where the server decides
// whether and when it reports other machines' writes, nor on a drive of
// unknown kind; nor under wine, whose drives are Unix folders that may be
// network or FUSE mounts. Pure.
bool NotificationsSeeEveryWrite(std::wstring_view full_path, unsigned drive_type, bool under_wine);

}  // namespace eventsync
