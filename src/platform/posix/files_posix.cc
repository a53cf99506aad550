#include "platform/posix/files_posix.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/posix/file_errors_posix.h"
#include "platform/posix/inspection_posix.h"
#include "platform/posix/log_posix.h"
#include "platform/posix/paths_posix.h"
#include "platform/shared_files.h"
#include "platform/system_seams.h"

namespace eventsync {
namespace {

using enum ErrorCode;

// Opens `path` with `flags`, asking for direct transfers that pass every cache
// between the nodes (a network or FUSE client's page cache above all); where
// the file system refuses direct I/O at the open, it is opened plainly.
int OpenUncached(const std::string& path, int flags) {
  int fd = OpenRetrying(path, flags | O_DIRECT);
  if (fd < 0 && errno == EINVAL) fd = OpenRetrying(path, flags);
  return fd;
}

// Local file systems refuse a direct transfer of unaligned bytes with EINVAL
// (only inside the file: past its end they answer). Their page cache is shared
// by every process, so plain transfers are exact there: switch the file to
// plain I/O for good and let the caller repeat the transfer once.
bool DroppedDirectIo(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || !(flags & O_DIRECT)) return false;
  return fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

// One transfer of the first `count` bytes of `buffer` at `offset` with
// `transfer` (pread or pwrite), repeated when a signal interrupts it, and once
// plainly where the file system refuses it direct. -1 with errno set when it
// fails.
template <typename Transfer>
ssize_t TransferBytes(Transfer transfer, int fd, std::uint8_t* buffer, std::size_t count,
                      std::int64_t offset) {
  for (bool retried_plainly = false;;) {
    ssize_t n = transfer(fd, buffer, count, offset);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    int error = errno;
    if (error != EINVAL || retried_plainly || !DroppedDirectIo(fd)) {
      errno = error;
      return -1;
    }
    retried_plainly = true;
  }
}

// File systems whose clients cache what they read and that tell nothing of
// other machines' writes: network file systems and FUSE, which serves sshfs,
// bindfs and many network clients.
constexpr unsigned long kNetworkOrFuse[] = {
    NFS_SUPER_MAGIC,
    SMB_SUPER_MAGIC,
    0xFF534D42 /* CIFS */,
    0xFE534D42 /* SMB2 */,
    0x65735546 /* FUSE */,
    CODA_SUPER_MAGIC,
    AFS_SUPER_MAGIC,
    0x6B414653 /* kAFS */,
    V9FS_MAGIC,
    0x00C36400 /* Ceph */,
    0x01161970 /* GFS2 */,
    0x7461636F /* OCFS2 */,
    0x0BD00BD0 /* Lustre */,
    0x47504653 /* GPFS */,
    NCP_SUPER_MAGIC,
    0xAAD7AAEA /* PanFS */,
    0x786F4256 /* VirtualBox shared folder */,
    0x7C7C6673 /* Parallels shared folder */,
    0x20030528 /* OrangeFS */,
};

// What the file system of the open file `fd` is, into `watch`: whether it is
// a network file system or a FUSE mount, if it says.
void LearnFileSystem(int fd, FileWatch& watch) {
  struct statfs status;
  watch.kind_known = fstatfs(fd, &status) == 0;
  watch.remote = watch.kind_known && NetworkOrFuse(static_cast<unsigned long>(status.f_type));
}

// Asks the file system for the file's current size, past a client's cache of
// it: a network client may still believe the file as short as it last saw it,
// and then reads nothing where another machine has written since. False when
// the file is no longer than `end` even so; true when it is, or cannot be told.
bool LongerThan(int fd, std::int64_t end) {
  struct statx status;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &status) != 0) return true;
  return status.stx_size > static_cast<std::uint64_t>(end);
}

}  // namespace

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenFlagFile(const std::string& path, int flags) {
  return OpenUncached(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

// One buffer for reads and writes: the waiting loop keeps its page in memory,
// so the acknowledgement that follows a read takes no page fault.
std::span<std::uint8_t, kTransferBytes> TransferBuffer() {
  alignas(4096) static std::uint8_t buffer[kTransferBytes];
  return buffer;
}

bool NetworkOrFuse(unsigned long type) {
  for (unsigned long network : kNetworkOrFuse) {
    if (type == network) return true;
  }
  return false;
}

ssize_t ReadFresh(int fd, std::span<std::uint8_t> bytes, std::int64_t offset, bool remote) {
  ssize_t n = TransferBytes(pread, fd, bytes.data(), bytes.size(), offset);
  if (n >= 0 && static_cast<std::size_t>(n) < bytes.size() && remote &&
      LongerThan(fd, offset + n)) {
    n = TransferBytes(pread, fd, bytes.data(), bytes.size(), offset);
  }
  return n;
}

namespace {

class PosixFiles final : public Files {
 public:
  ErrorCode OpenConfiguration(FileHandle& file) override {
    // The exact name first; on a file system where letter case matters, any
    // spelling of it.
    std::string name = EntryIgnoringCase("", "PCBOARD.DAT");
    // Not blocking at the open: a FIFO of that name would wait for a writer.
    int fd = OpenRetrying(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return ErrorCodeFor(errno, FileOperation::kOpenConfiguration);
    // Only a file is PCBoard's file: a directory or device of that name is none.
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      close(fd);
      return ErrorCodeFor(ENOENT, FileOperation::kOpenConfiguration);
    }
    file = fd;
    return kNone;
  }

  ErrorCode ReadNext(FileHandle file, char* buffer, std::size_t capacity,
                     std::size_t& got) override {
    ssize_t n;
    do n = read(static_cast<int>(file), buffer, capacity);
    while (n < 0 && errno == EINTR);
    if (n < 0) return ErrorCodeFor(errno, FileOperation::kReadConfiguration);
    got = static_cast<std::size_t>(n);
    return kNone;
  }

  // The flag file's folder is shared: whoever can write there could put a link
  // to another file, or a device, in the file's place. Only a regular file named
  // so is opened, never what a link at its name points to; the folders on the
  // way may be links.
  ErrorCode OpenShared(std::string_view pcboard_path, FileHandle& file, bool create) override {
    if (MalformedDosName(pcboard_path)) return kBadFileName;
    std::string path = HostPath(pcboard_path);
    // Refused before any open: opening a device, even to be refused after,
    // may already do something, and a socket's open fails as no device.
    struct stat entry;
    if (lstat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode)) return kPathFileAccessError;
    int fd = OpenFlagFile(path, O_RDWR);
    if (fd < 0 && errno == ENOENT && !create) return kFileNotFound;
    if (fd < 0 && errno == ENOENT) {
      // Missing: created empty, with the name as written, readable and writable
      // by the other nodes' users as the umask allows. A directory that does not
      // exist is no reason to create anything. The creation is exclusive, so a
      // link planted meanwhile is not followed either.
      struct stat status;
      std::string parent = ParentOf(path);
      if (stat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return ErrorCodeFor(ENOENT, FileOperation::kOpenShared);
      }
      int created = OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
      if (created < 0 && errno != EEXIST) return ErrorCodeFor(errno, FileOperation::kCreate);
      if (created >= 0) close(created);
      fd = OpenFlagFile(path, O_RDWR);
    }
    // Read/write refused: write-only, then read-only. The first that succeeds
    // stays for the run; the last refusal names the failure.
    SharedFile shared;
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      shared.write_protected = errno == EROFS;
      fd = OpenFlagFile(path, O_WRONLY);
      shared.write_only = fd >= 0;
      if (fd < 0) fd = OpenFlagFile(path, O_RDONLY);
    }
    if (fd < 0) return ErrorCodeFor(errno, FileOperation::kOpenShared);
    // Whatever was put in the file's place since the look above is refused too.
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      close(fd);
      return kPathFileAccessError;
    }
    shared.watch = FileWatch{shared_.NextOpening(), "/proc/self/fd/" + std::to_string(fd)};
    LearnFileSystem(fd, shared.watch);
    shared.path = path;
    shared.volume = status.st_dev;
    shared.index = status.st_ino;
    shared_.Keep(fd, shared);
    file = fd;
    return kNone;
  }

  ErrorCode ReadBytesAt(FileHandle file, std::int64_t offset, std::span<std::uint8_t> bytes,
                        std::size_t& got) override {
    got = 0;
    if (bytes.size() > kTransferBytes) return kBadRecordNumber;
    const int fd = static_cast<int>(file);
    const std::span<std::uint8_t> buffer = TransferBuffer().first(bytes.size());
    // A file system that would not say what it is may be a network one.
    const FileWatch& watch = shared_.About(fd).watch;
    const ssize_t n = ReadFresh(fd, buffer, offset, watch.remote || !watch.kind_known);
    got = 0;
    if (n < 0) return ErrorCodeFor(errno, FileOperation::kRead);
    got = static_cast<std::size_t>(n);
    std::copy_n(buffer.begin(), got, bytes.begin());
    return kNone;
  }

  ErrorCode WriteBytesAt(FileHandle file, std::int64_t offset,
                         std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > kTransferBytes) return kBadRecordNumber;
    const int fd = static_cast<int>(file);
    const std::span<std::uint8_t> buffer = TransferBuffer().first(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    // A file system may take fewer bytes than asked (a FUSE daemon may): the
    // rest is written after them. Only a write that takes none is a full medium.
    for (std::size_t done = 0; done < buffer.size();) {
      const ssize_t n = TransferBytes(pwrite, fd, buffer.data() + done, buffer.size() - done,
                                      offset + static_cast<std::int64_t>(done));
      // A write-protected medium is the same failure whether the file was
      // there (and could be opened only for reading) or had to be created.
      if (n < 0 && errno == EBADF && shared_.About(fd).write_protected) return kPermissionDenied;
      if (n < 0) return ErrorCodeFor(errno, FileOperation::kWrite);
      if (n == 0) return kDiskFull;
      done += static_cast<std::size_t>(n);
    }
    return kNone;
  }

  ErrorCode Close(FileHandle file) override {
    const int fd = static_cast<int>(file);
    shared_.Forget(fd);
    // The descriptor is gone whatever close() answers; EINTR is no failure.
    if (close(fd) != 0 && errno != EINTR) return ErrorCodeFor(errno, FileOperation::kClose);
    return kNone;
  }

  const FileWatch& WatchOf(FileHandle file) override { return shared_.About(file).watch; }

  bool WriteOnly(FileHandle file) override { return shared_.About(file).write_only; }

  FileWatch WatchOfFolder(std::string_view pcboard_path) override {
    return FileWatch{shared_.NextOpening(), ParentOf(HostPath(pcboard_path)),
                     OnNetworkOrFuse(pcboard_path), true};
  }

  // The same file is the same device and inode, those the open file had at
  // its opening; whatever stands at the path now is looked at without
  // following a link there.
  bool StillAtPath(FileHandle file) override {
    const SharedFile& shared = shared_.About(file);
    struct stat at_path;
    if (shared.path.empty()) return true;
    if (lstat(shared.path.c_str(), &at_path) != 0) return errno != ENOENT && errno != ENOTDIR;
    return shared.volume == at_path.st_dev && shared.index == at_path.st_ino;
  }

  FileInspection Inspect(std::string_view pcboard_path, std::size_t records) override {
    return InspectFlagFile(pcboard_path, records);
  }

  bool OnNetworkOrFuse(std::string_view pcboard_path) override {
    for (std::string folder = ParentOf(HostPath(pcboard_path));; folder = ParentOf(folder)) {
      struct statfs status;
      if (statfs(folder.c_str(), &status) == 0) {
        return NetworkOrFuse(static_cast<unsigned long>(status.f_type));
      }
      if ((errno != ENOENT && errno != ENOTDIR) || folder == "/" || folder == ".") return true;
    }
  }

  // The whole path: the log of another node may be read by somebody else.
  std::string PathOnHost(std::string_view pcboard_path) override {
    return WholePath(HostPath(pcboard_path));
  }

  FilePlace PlaceOf(std::string_view pcboard_path) override {
    return eventsync::PlaceOf(HostPath(pcboard_path));
  }

  ErrorCode AppendLine(const LogFile& log, std::string_view line) override {
    return LogWriter().Hand(log, line);
  }

  LinesWritten FlushLines(std::chrono::nanoseconds limit) override {
    return LogWriter().Flush(limit);
  }

  void WriteHeldLines() override { WriteHeldLogLines(); }

  FailureWords LastFailure() override { return LastFailureWords(); }

 private:
  SharedFiles shared_;
};

}  // namespace

Files& SystemFiles() {
  static PosixFiles files;
  return files;
}

}  // namespace eventsync
