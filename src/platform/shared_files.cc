/*
 * Finds an open file's record by its handle.
 */
#include "platform/shared_files.h"

namespace eventsync {

const SharedFile& SharedFiles::About(FileHandle file) const {
  // Static, as the returned reference must outlive the call.
  static const SharedFile kUnknown;
  auto found = files_.find(file);
  return found == files_.end() ? kUnknown : found->second;
}

}  // namespace eventsync
