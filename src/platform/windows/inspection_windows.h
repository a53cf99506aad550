// What /CHECK learns of the node flag file on Windows by looking alone.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/files.h"

namespace eventsync {

// What Files::Inspect tells of the flag file that `pcboard_path` names in
// PCBoard's form and of its first `records` records: looked at by its
// attributes, drive and volume, and a plain file only opened, for reading, to
// read its records. Owners and access lists are not told: who else may write
// the file is left unknown.
FileInspection InspectFlagFile(std::string_view pcboard_path, std::size_t records);

}  // namespace eventsync
