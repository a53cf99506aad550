// The node flag file on a Linux file system: how it is opened, and how its
// bytes are moved past every cache between the nodes; for the files' other
// parts, which open and read files as the flag file's own operations do.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/files.h"

namespace eventsync {

// open(), close-on-exec, repeated when a signal interrupts it; -1 with errno
// set when it fails.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0);

// Opens the flag file at `path` with `flags`, uncached, not through a link at
// its name, not waiting at a FIFO, never as a controlling terminal; -1 with
// errno set when it fails.
int OpenFlagFile(const std::string& path, int flags);

// The buffer of every record transfer, aligned as direct I/O wants it.
std::span<std::uint8_t, kTransferBytes> TransferBuffer();

// Reads the bytes from `offset` on into `bytes` (inside TransferBuffer), past
// every cache: where the file lies on a network file system or FUSE (`remote`)
// and the read finds its end, the read is made once more if the file's size,
// asked past the client's cache, says it is longer. The bytes read, fewer than
// asked at the file's end; -1 with errno set when it fails.
ssize_t ReadFresh(int fd, std::span<std::uint8_t> bytes, std::int64_t offset, bool remote);

// True for the file system type `type` (statfs's f_type) of a network file
// system or FUSE.
bool NetworkOrFuse(unsigned long type);

}  // namespace eventsync
