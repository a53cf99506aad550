#include "platform/posix/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/system_seams.h"

namespace eventsync {
namespace {

using enum ErrorCode;

// How the operating system's refusals become the program's error codes, read
// as ErrorCodeIn (file_errors.h) reads every such table.
constexpr ErrorRow<int> kErrorTable[] = {
    // The storage device itself.
    {kAny, EROFS, kPermissionDenied},      // write-protected medium
    {kAny, ENOMEDIUM, kDiskNotReady},      // drive not ready
    {kAny, EMEDIUMTYPE, kDiskMediaError},  // unrecognised medium
    {kAny, ENXIO, kDeviceUnavailable},     // no such unit
    {kAny, ENODEV, kDeviceUnavailable},
    {kAny, EIO, kDeviceIoError},  // any other device failure
    // The way to a file server: a server that has gone or does not answer, a
    // handle it no longer knows. They are the device's failures too.
    {kAny, ESTALE, kDeviceIoError},
    {kAny, ENOTCONN, kDeviceIoError},  // a FUSE client whose server has gone
    {kAny, ETIMEDOUT, kDeviceIoError},
    {kAny, EHOSTDOWN, kDeviceIoError},
    {kAny, EHOSTUNREACH, kDeviceIoError},
    {kAny, ENETDOWN, kDeviceIoError},
    {kAny, ENETUNREACH, kDeviceIoError},
    {kAny, ENETRESET, kDeviceIoError},
    {kAny, ECONNABORTED, kDeviceIoError},
    {kAny, ECONNRESET, kDeviceIoError},
    {kAny, ECONNREFUSED, kDeviceIoError},
    {kAny, EREMOTEIO, kDeviceIoError},
    {kAny, ENOLINK, kDeviceIoError},
    {kAny, ECOMM, kDeviceIoError},
    // Another program's lock or sharing mode stands in the way.
    {kAny, EAGAIN, kPermissionDenied},
    {kAny, ETXTBSY, kPermissionDenied},
    {kAny, EBUSY, kPermissionDenied},
    // PCBOARD.DAT.
    {FileOperation::kOpenConfiguration, ENOENT, kFileNotFound},
    {FileOperation::kOpenConfiguration, ENOTDIR, kPathNotFound},
    {FileOperation::kOpenConfiguration, EACCES, kPathFileAccessError},
    {FileOperation::kOpenConfiguration, EPERM, kPathFileAccessError},
    // The node flag file.
    {FileOperation::kOpenShared, ENOENT, kPathNotFound},  // a directory on the way is missing
    {FileOperation::kOpenShared, ENOTDIR, kPathNotFound},
    {FileOperation::kOpenShared, ELOOP,
     kPathFileAccessError},  // a link in the file's place is not followed
    {FileOperation::kOpenShared, ENAMETOOLONG, kBadFileName},
    {FileOperation::kOpenShared, EILSEQ, kBadFileName},
    {FileOperation::kCreate, ENOENT, kFileNotFound},
    {FileOperation::kCreate, ENOSPC, kTooManyFiles},  // no room for another entry
    {FileOperation::kCreate, EDQUOT, kTooManyFiles},
    {FileOperation::kCreate, EMLINK, kTooManyFiles},
    {FileOperation::kRead, EINVAL, kBadRecordNumber},  // the positioning failed
    {FileOperation::kRead, EOVERFLOW, kBadRecordNumber},
    {FileOperation::kWrite, EINVAL, kBadRecordNumber},
    {FileOperation::kWrite, EFBIG, kBadRecordNumber},
    {FileOperation::kWrite, ENOSPC, kDiskFull},  // the medium is full
    {FileOperation::kWrite, EDQUOT, kDiskFull},
    {FileOperation::kClose, ENOSPC, kDiskFull},  // a network file system may tell only now
    {FileOperation::kClose, EDQUOT, kDiskFull},
    // The log of a run.
    {FileOperation::kOpenLog, ENOENT, kPathNotFound},
    {FileOperation::kOpenLog, ENOTDIR, kPathNotFound},
    {FileOperation::kOpenLog, ENAMETOOLONG, kBadFileName},
    {FileOperation::kOpenLog, ENOSPC, kTooManyFiles},
    {FileOperation::kOpenLog, EDQUOT, kTooManyFiles},
    {FileOperation::kWriteLog, ENOSPC, kDiskFull},
    {FileOperation::kWriteLog, EDQUOT, kDiskFull},
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// The entry of `directory` whose name is `name` ignoring letter case; `name`
// itself when it exists as written or nothing matches.
std::string EntryIgnoringCase(const std::string& directory, const std::string& name) {
  std::string prefix = directory.empty() || directory.ends_with('/') ? directory : directory + "/";
  if (name.empty() || name == "." || name == ".." || Exists(prefix + name)) return name;
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) return name;
  std::string found = name;
  while (const dirent* entry = readdir(listing)) {
    if (SameIgnoringCase(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(listing);
  return found;
}

// DOS refuses these in a file name; POSIX would take them, so they are refused
// here, before the file system is asked.
bool MalformedName(std::string_view path) {
  for (unsigned char c : path) {
    if (c < 32 || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"') {
      return true;
    }
  }
  return false;
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// open(), repeated when a signal interrupts it.
int OpenRetrying(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens `path` with `flags`, asking for direct transfers that pass every cache
// between the nodes (a network or FUSE client's page cache above all); where
// the file system refuses direct I/O at the open, it is opened plainly.
int OpenUncached(const std::string& path, int flags) {
  int fd = OpenRetrying(path, flags | O_DIRECT);
  if (fd < 0 && errno == EINVAL) fd = OpenRetrying(path, flags);
  return fd;
}

// Local file systems refuse a direct transfer of one unaligned byte with EINVAL
// (only inside the file: past its end they answer). Their page cache is shared
// by every process, so plain transfers are exact there: switch the file to
// plain I/O for good and let the caller repeat the transfer once.
bool DroppedDirectIo(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || !(flags & O_DIRECT)) return false;
  return fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

// `path` with every component that has no exact match on disk replaced by an
// existing entry whose name matches it ignoring letter case.
std::string MatchLetterCase(const std::string& path) {
  std::string matched = path.starts_with('/') ? "/" : "";
  std::string directory = path.starts_with('/') ? "/" : "";
  std::size_t start = matched.size();
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = EntryIgnoringCase(directory, path.substr(start, end - start));
    matched += name;
    if (end == path.size()) break;
    matched += '/';
    directory = matched.size() > 1 ? matched.substr(0, matched.size() - 1) : matched;
    start = end + 1;
  }
  return matched;
}

// One transfer of the first byte of `buffer` at `offset` with `transfer` (pread
// or pwrite), repeated when a signal interrupts it, and once plainly where the
// file system refuses it direct. -1 with errno set when it fails.
template <typename Transfer>
ssize_t TransferByte(Transfer transfer, int fd, std::uint8_t* buffer, std::int64_t offset) {
  for (bool retried_plainly = false;;) {
    ssize_t n = transfer(fd, buffer, 1, offset);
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

// The one byte of every record transfer, aligned as direct I/O wants it. One
// buffer for reads and writes: the waiting loop keeps its page in memory, so
// the acknowledgement that follows a read takes no page fault.
std::uint8_t* TransferBuffer() {
  alignas(4096) static std::uint8_t buffer[4096];
  return buffer;
}

}  // namespace

ErrorCode ErrorCodeFor(int error, FileOperation operation) {
  return ErrorCodeIn(kErrorTable, error, operation);
}

std::optional<std::string> DriveFolder(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  const std::string name = std::string(kDriveVariable) + letter;
  const char* value = std::getenv(name.c_str());
  if (!value || !*value) return std::nullopt;
  std::string folder = value;
  while (folder.ends_with('/')) folder.pop_back();
  return folder;
}

std::string HostPath(std::string_view pcboard_path) {
  std::optional<std::string> drive;
  if (pcboard_path.size() >= 2 && pcboard_path[1] == ':' &&
      ((pcboard_path[0] >= 'A' && pcboard_path[0] <= 'Z') ||
       (pcboard_path[0] >= 'a' && pcboard_path[0] <= 'z'))) {
    drive = DriveFolder(pcboard_path[0]);
    pcboard_path.remove_prefix(2);
  }
  std::string path(pcboard_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (drive) path = *drive + (path.starts_with('/') ? "" : "/") + path;
  return MatchLetterCase(path);
}

namespace {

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

// True when the open file `fd` lies on a network file system or a FUSE mount.
bool OnNetworkOrFuse(int fd) {
  struct statfs status;
  if (fstatfs(fd, &status) != 0) return false;
  for (unsigned long type : kNetworkOrFuse) {
    if (static_cast<unsigned long>(status.f_type) == type) return true;
  }
  return false;
}

// Asks the file system for the file's current size, past a client's cache of
// it: a network client may still believe the file as short as it last saw it,
// and then reads nothing where another machine has written since. False when
// the file is no longer than `offset` even so; true when it is, or cannot be told.
bool LongerThan(int fd, std::int64_t offset) {
  struct statx status;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &status) != 0) return true;
  return status.stx_size > static_cast<std::uint64_t>(offset);
}

// What the files found out about a flag file when they opened it.
struct SharedFile {
  // Its opening's number, counted from 1; the open file itself for the
  // kernel's notifications, whatever its name means now; whether it lies on
  // a network file system or a FUSE mount, where reads may have to ask the
  // server again.
  FileWatch watch;
  bool write_protected = false;  // opened read-only because the medium refused writing
};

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
    if (MalformedName(pcboard_path)) return kBadFileName;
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
      if (fd < 0) fd = OpenFlagFile(path, O_RDONLY);
    }
    if (fd < 0) return ErrorCodeFor(errno, FileOperation::kOpenShared);
    // Whatever was put in the file's place since the look above is refused too.
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      close(fd);
      return kPathFileAccessError;
    }
    shared.watch =
        FileWatch{++openings_, "/proc/self/fd/" + std::to_string(fd), OnNetworkOrFuse(fd)};
    shared_[fd] = shared;
    file = fd;
    return kNone;
  }

  ErrorCode ReadByteAt(FileHandle file, std::int64_t offset,
                       std::optional<std::uint8_t>& byte) override {
    const int fd = static_cast<int>(file);
    std::uint8_t* buffer = TransferBuffer();
    ssize_t n = TransferByte(pread, fd, buffer, offset);
    if (n == 0 && About(fd).watch.remote && LongerThan(fd, offset)) {
      n = TransferByte(pread, fd, buffer, offset);
    }
    if (n < 0) return ErrorCodeFor(errno, FileOperation::kRead);
    byte = n == 0 ? std::nullopt : std::optional<std::uint8_t>(buffer[0]);
    return kNone;
  }

  ErrorCode WriteByteAt(FileHandle file, std::int64_t offset, std::uint8_t byte) override {
    const int fd = static_cast<int>(file);
    std::uint8_t* buffer = TransferBuffer();
    buffer[0] = byte;
    ssize_t n = TransferByte(pwrite, fd, buffer, offset);
    // A write-protected medium is the same failure whether the file was there
    // (and could be opened only for reading) or had to be created.
    if (n < 0 && errno == EBADF && About(fd).write_protected) return kPermissionDenied;
    if (n < 0) return ErrorCodeFor(errno, FileOperation::kWrite);
    return n == 1 ? kNone : kDiskFull;
  }

  ErrorCode Close(FileHandle file) override {
    const int fd = static_cast<int>(file);
    shared_.erase(fd);
    // The descriptor is gone whatever close() answers; EINTR is no failure.
    if (close(fd) != 0 && errno != EINTR) return ErrorCodeFor(errno, FileOperation::kClose);
    return kNone;
  }

  const FileWatch& WatchOf(FileHandle file) override { return About(static_cast<int>(file)).watch; }

  // The whole path: the log of another node may be read by somebody else.
  std::string PathOnHost(std::string_view pcboard_path) override {
    std::string path = HostPath(pcboard_path);
    if (path.starts_with('/')) return path;
    char here[4096];
    return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
  }

  // The log is whatever its path names: a link is followed, as the sysop who
  // named it meant. A FIFO without a reader refuses at once instead of waiting.
  ErrorCode AppendLine(std::string_view path, std::string_view line) override {
    const int fd = OpenRetrying(std::string(path),
                                O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return ErrorCodeFor(errno, FileOperation::kOpenLog);
    std::string text(line);
    text += '\n';
    ssize_t n;
    do n = write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    ErrorCode code = kNone;
    if (n < 0) {
      code = ErrorCodeFor(errno, FileOperation::kWriteLog);
    } else if (static_cast<std::size_t>(n) != text.size()) {
      code = kDiskFull;
    }
    if (close(fd) != 0 && errno != EINTR && code == kNone) {
      code = ErrorCodeFor(errno, FileOperation::kClose);
    }
    return code;
  }

 private:
  // What is known of the flag file open at `fd`; nothing of another descriptor.
  const SharedFile& About(int fd) const {
    static const SharedFile kUnknown;
    auto found = shared_.find(fd);
    return found == shared_.end() ? kUnknown : found->second;
  }

  // Opens the flag file at `path` with `flags`, uncached, not through a link at
  // its name, not waiting at a FIFO, never as a controlling terminal.
  static int OpenFlagFile(const std::string& path, int flags) {
    return OpenUncached(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  }

  std::map<int, SharedFile> shared_;
  std::uint64_t openings_ = 0;
};

}  // namespace

Files& SystemFiles() {
  static PosixFiles files;
  return files;
}

}  // namespace eventsync
