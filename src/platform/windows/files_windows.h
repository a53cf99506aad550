// The node flag file on Windows: how it is opened, how a change of it is
// noticed, and how its bytes are moved; for the files' other parts, which open
// and read files as the flag file's own operations do, and for their tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/windows/os_windows.h"

namespace eventsync {

// Every node opens the files for everything at once, and nobody denies
// anything: not reading, not writing, not even renaming or deleting.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file index of `information`, its two halves as one number.
std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& information);

// False when the file reached through `full_path` is not the entry of that name
// in its folder: a link at the file's own name led elsewhere. The folders on
// the way may be links. This also catches links that the file system does not
// show as reparse points (wine's Unix symbolic links); where no final path can
// be had, nothing is refused.
bool ReachedByItsOwnName(HANDLE file, const std::wstring& full_path);

// One transfer at `offset` from the start of the file, whatever the file
// pointer says.
OVERLAPPED AtOffset(std::int64_t offset);

// How a change of the file at `full_path` can be noticed: by notifications of
// its folder, which a local disk gives for every write; the watch's opening is
// `opening`.
FileWatch WatchFor(std::uint64_t opening, const std::wstring& full_path);

// Whether change notifications of the folder at `full_path` see every write to
// its files: not on a network drive or a UNC path, where the server decides
// whether and when it reports other machines' writes, nor on a drive of
// unknown kind; nor under wine, whose drives are Unix folders that may be
// network or FUSE mounts. Pure.
bool NotificationsSeeEveryWrite(std::wstring_view full_path, unsigned drive_type, bool under_wine);

}  // namespace eventsync
