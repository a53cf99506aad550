// What /CHECK learns of the node flag file on a Linux file system by looking
// alone.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/files.h"

namespace eventsync {

// What Files::Inspect tells of the flag file that `pcboard_path` names in
// PCBoard's form and of its first `records` records: looked at with stat,
// lstat, statfs and access, /proc read for the mount and the umask, and a
// regular file only opened, read-only, to read its records as ReadBytesAt
// reads them.
FileInspection InspectFlagFile(std::string_view pcboard_path, std::size_t records);

}  // namespace eventsync
