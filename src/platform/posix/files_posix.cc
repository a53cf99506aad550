#include "platform/posix/files_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/line_writer.h"
#include "platform/posix/standard_streams_posix.h"
#include "platform/posix/threads_posix.h"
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
    // The way to the file server of the shared files: a server that has gone
    // or does not answer, a handle it no longer knows. They are the device's
    // failures too, and may pass.
    {kAnyShared, ESTALE, kDeviceIoError},
    {kAnyShared, ENOTCONN, kDeviceIoError},  // a FUSE client whose server has gone
    {kAnyShared, ETIMEDOUT, kDeviceIoError},
    {kAnyShared, EHOSTDOWN, kDeviceIoError},
    {kAnyShared, EHOSTUNREACH, kDeviceIoError},
    {kAnyShared, ENETDOWN, kDeviceIoError},
    {kAnyShared, ENETUNREACH, kDeviceIoError},
    {kAnyShared, ENETRESET, kDeviceIoError},
    {kAnyShared, ECONNABORTED, kDeviceIoError},
    {kAnyShared, ECONNRESET, kDeviceIoError},
    {kAnyShared, ECONNREFUSED, kDeviceIoError},
    {kAnyShared, EREMOTEIO, kDeviceIoError},
    {kAnyShared, ENOLINK, kDeviceIoError},
    {kAnyShared, ECOMM, kDeviceIoError},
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
    {FileOperation::kOpenLog, ENXIO, kPathFileAccessError},  // a FIFO put at its name meanwhile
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

// `path` from the root: a relative one is taken from the current directory.
std::string WholePath(const std::string& path) {
  if (path.starts_with('/')) return path;
  char here[4096];
  return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

// `path` without "." and ".." components and doubled slashes, as written.
std::string Normalised(const std::string& path) {
  std::vector<std::string> names;
  std::istringstream parts(path);
  for (std::string name; std::getline(parts, name, '/');) {
    if (name.empty() || name == ".") continue;
    if (name == ".." && !names.empty()) {
      names.pop_back();
    } else if (name != "..") {
      names.push_back(name);
    }
  }
  std::string normalised;
  for (const std::string& name : names) normalised += "/" + name;
  return normalised.empty() ? "/" : normalised;
}

// The whole path of the folder `folder`, its links followed where its file
// system answers; as written, made whole, where it does not.
std::string FolderPath(const std::string& folder) {
  char real[PATH_MAX];
  if (realpath(folder.c_str(), real)) return real;
  return Normalised(WholePath(folder));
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

// The drive letter, in capitals, that `pcboard_path` starts with, followed by
// its colon; nothing where the path names no drive.
std::optional<char> DriveLetterOf(std::string_view pcboard_path) {
  if (pcboard_path.size() < 2 || pcboard_path[1] != ':') return std::nullopt;
  const char letter = pcboard_path[0];
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  if (letter >= 'A' && letter <= 'Z') return letter;
  return std::nullopt;
}

// The environment variable that maps the drive `letter` (a capital) onto a
// folder of this machine: EVENTSYNC_DRIVE_C=/srv/bbs/c.
std::string DriveVariable(char letter) { return std::string("EVENTSYNC_DRIVE_") + letter; }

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
  const std::optional<char> drive = DriveLetterOf(std::string{letter, ':'});
  if (!drive) return std::nullopt;
  const char* value = std::getenv(DriveVariable(*drive).c_str());
  if (!value || !*value) return std::nullopt;
  std::string folder = value;
  while (folder.ends_with('/')) folder.pop_back();
  return folder;
}

std::string HostPath(std::string_view pcboard_path) {
  std::optional<std::string> drive;
  if (const std::optional<char> letter = DriveLetterOf(pcboard_path)) {
    drive = DriveFolder(*letter);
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

// True for the file system type `type` (statfs's f_type) of a network file
// system or FUSE.
bool NetworkOrFuse(unsigned long type) {
  for (unsigned long network : kNetworkOrFuse) {
    if (type == network) return true;
  }
  return false;
}

// True when the open file `fd` lies on a network file system or a FUSE mount.
bool OpenFileOnNetworkOrFuse(int fd) {
  struct statfs status;
  return fstatfs(fd, &status) == 0 && NetworkOrFuse(static_cast<unsigned long>(status.f_type));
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

// Reads the byte at `offset` into the first byte of `buffer`, past every cache:
// where the file lies on a network file system or FUSE (`remote`) and the read
// finds its end, the read is made once more if the file's size, asked past the
// client's cache, says it is longer. As TransferByte answers.
ssize_t ReadFreshByte(int fd, std::uint8_t* buffer, std::int64_t offset, bool remote) {
  ssize_t n = TransferByte(pread, fd, buffer, offset);
  if (n == 0 && remote && LongerThan(fd, offset)) n = TransferByte(pread, fd, buffer, offset);
  return n;
}

// The last component of `path`: what follows its last '/'.
std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FilePlace PlaceOf(const std::string& path) {
  FilePlace place;
  place.name = NameOf(path);
  const std::string folder = ParentOf(path);
  place.folder = FolderPath(folder);
  struct stat status;
  if (stat(folder.c_str(), &status) == 0) {
    place.identified = true;
    place.volume = status.st_dev;
    place.index = status.st_ino;
  }
  if (lstat(path.c_str(), &status) == 0) {
    place.file_there = true;
    place.file_volume = status.st_dev;
    place.file = status.st_ino;
  }
  return place;
}

namespace {

// True when the log at `path` would stand in `place`, the flag file's: the
// same name, letter case aside, in the same folder, by its path or by its
// identity, whether or not a file stands there yet. A log made there would be
// the next run's flag file, which is found by its name in any letter case.
// While the flag file's folder is not known, its name is refused anywhere.
bool InPlace(const std::string& path, const FilePlace& place) {
  if (!SameIgnoringCase(NameOf(path), place.name)) return false;
  const std::string folder = ParentOf(path);
  if (place.folder.empty() || FolderPath(folder) == place.folder) return true;
  struct stat status;
  return place.identified && stat(folder.c_str(), &status) == 0 && status.st_dev == place.volume &&
         status.st_ino == place.index;
}

// Opens the log at `path` for appending into `fd`, as the flag file is opened:
// only a regular file with one link, never through a link at its name, never
// in the flag file's place `flag_file` nor the flag file itself; a missing one
// made exclusively. Its owner is not asked about: a shared log is written by
// every node's user. Nothing here touches the flag file's disk.
ErrorCode OpenLog(const std::string& path, const FilePlace& flag_file, int& fd) {
  if (InPlace(path, flag_file)) return kPathFileAccessError;
  // Something that came or went at the name between the look and the open is
  // looked at again, a few times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat entry;
    if (lstat(path.c_str(), &entry) == 0) {
      // Refused before any open: opening a device may already do something.
      if (!S_ISREG(entry.st_mode)) return kPathFileAccessError;
      fd = OpenRetrying(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
      if (fd < 0 && errno == ENOENT) continue;
    } else if (errno == ENOENT) {
      // Exclusive, and not through a link: nothing planted meanwhile is taken.
      fd = OpenRetrying(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0666);
      if (fd < 0 && errno == EEXIST) continue;
    } else {
      return ErrorCodeFor(errno, FileOperation::kOpenLog);
    }
    if (fd < 0) return ErrorCodeFor(errno, FileOperation::kOpenLog);
    // What was opened, whatever the name means by now.
    struct stat opened;
    const bool looked = fstat(fd, &opened) == 0;
    if (!looked || !S_ISREG(opened.st_mode) || opened.st_nlink > 1 ||
        (flag_file.file_there && opened.st_dev == flag_file.file_volume &&
         opened.st_ino == flag_file.file)) {
      close(fd);
      fd = -1;
      return kPathFileAccessError;
    }
    return kNone;
  }
  return kPathFileAccessError;
}

// Writes all of `line` to `fd` with one write; what a failure is, as a code.
ErrorCode WriteInOne(int fd, const std::string& line) {
  ssize_t n;
  do n = write(fd, line.data(), line.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) return ErrorCodeFor(errno, FileOperation::kWriteLog);
  return static_cast<std::size_t>(n) == line.size() ? kNone : kDiskFull;
}

// A log on standard error ("-"), as a scheduler or journald collects it. Where
// standard error is the terminal that the screen is drawn on, its lines would
// tear the screen: they are held until the terminal is handed back.
std::mutex held_lock;
std::string held_lines;

// Any terminal on standard error while the screen is drawn on one is taken
// for the screen's: /dev/tty is the same terminal by another device, and
// lines held for the end tear nothing.
bool StandardErrorIsTheScreen() {
  static const bool is_the_screen = isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
  return is_the_screen;
}

ErrorCode AppendToStandardError(const std::string& line) {
  // Closed at the start, and opened on the null device since: no log at all.
  if (ClosedAtStart(STDERR_FILENO)) return kPathFileAccessError;
  if (StandardErrorIsTheScreen()) {
    std::lock_guard<std::mutex> hold(held_lock);
    held_lines += line;
    return kNone;
  }
  return WriteInOne(STDERR_FILENO, line);
}

}  // namespace

ErrorCode AppendToLog(const LogFile& log, const std::string& line) {
  if (log.path == "-") return AppendToStandardError(line);
  int fd = -1;
  const ErrorCode refused = OpenLog(log.path, log.flag_file, fd);
  if (refused != kNone) return refused;
  ErrorCode code = WriteInOne(fd, line);
  if (close(fd) != 0 && errno != EINTR && code == kNone) {
    code = ErrorCodeFor(errno, FileOperation::kClose);
  }
  return code;
}

namespace {

// Made once and never destroyed: its thread may outlive everything else.
LineWriter& Writer() {
  static LineWriter* writer = new LineWriter(AppendToLog, StartQuietThread);
  return *writer;
}

// What Inspect tells, for a person: modes, owners, mounts, drives.

// "rw-r--r-- (0644)": the permission bits of `mode`.
std::string ModeText(mode_t mode) {
  std::string text = "rwxrwxrwx";
  for (int bit = 0; bit < 9; ++bit) {
    if (!(mode & (0400 >> bit))) text[static_cast<std::size_t>(bit)] = '-';
  }
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return text + " (" + octal + ")";
}

Writers WritersOf(mode_t mode) {
  if (mode & S_IWOTH) return Writers::kEveryone;
  if (mode & S_IWGRP) return Writers::kGroup;
  return Writers::kOwner;
}

std::string UserName(uid_t uid) {
  const passwd* user = getpwuid(uid);
  return user ? user->pw_name : "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* found = getgrgid(gid);
  return found ? found->gr_name : "gid " + std::to_string(gid);
}

// What stands at a name that is no regular file, by its mode.
std::string KindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "something that is no regular file";
}

// The whole of a small file of the system (/proc), empty where it cannot be read.
std::string ContentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process's umask, as /proc tells it; 022 where it does not.
mode_t CurrentUmask() {
  const std::string status = ContentsOf("/proc/self/status");
  const std::size_t at = status.find("\nUmask:");
  if (at == std::string::npos) return 022;
  return static_cast<mode_t>(std::strtoul(status.c_str() + at + 7, nullptr, 8));
}

// True for the kernel's own file systems, which show its state as files and
// hold no file of a program's: a flag file can be neither made nor written
// there, whatever the modes and the owners say.
bool KernelsOwn(const std::string& type) {
  static constexpr std::string_view kTypes[] = {
      "proc",     "sysfs",   "devtmpfs",   "devpts",      "cgroup", "cgroup2",
      "debugfs",  "tracefs", "securityfs", "configfs",    "bpf",    "pstore",
      "efivarfs", "mqueue",  "fusectl",    "binfmt_misc",
  };
  for (std::string_view kernel : kTypes) {
    if (type == kernel) return true;
  }
  return false;
}

// A mount of /proc/self/mountinfo.
struct Mount {
  std::string point;   // where it is mounted
  std::string type;    // "ext4", "fuse.sshfs"
  std::string source;  // what is mounted: "/dev/sda1", "bbs@server:/srv/bbs"
};

// A field of /proc/self/mountinfo with its octal escapes ("\040" for a blank) read.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      text += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// True when the folder `path` (without a trailing '/') lies in the folder `point`.
bool Below(const std::string& path, const std::string& point) {
  return point == "/" || path == point || path.starts_with(point + "/");
}

// The mount that holds the folder `folder`: the last one mounted on the
// deepest folder above it whose device is the folder's; where none is (btrfs
// gives its subvolumes devices of their own), the deepest one above it.
std::optional<Mount> MountHolding(const std::string& folder) {
  struct stat status;
  char real[PATH_MAX];
  if (stat(folder.c_str(), &status) != 0 || !realpath(folder.c_str(), real)) return std::nullopt;
  std::istringstream mounts(ContentsOf("/proc/self/mountinfo"));
  std::optional<Mount> best;
  bool best_by_device = false;
  for (std::string line; std::getline(mounts, line);) {
    // id parent major:minor root point options [optional fields] - type source options
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) fields.push_back(word);
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < dash + 3) continue;
    Mount mount{Unescaped(fields[4]), fields[dash + 1], Unescaped(fields[dash + 2])};
    if (!Below(real, mount.point)) continue;
    unsigned major_number = 0, minor_number = 0;
    const bool by_device =
        std::sscanf(fields[2].c_str(), "%u:%u", &major_number, &minor_number) == 2 &&
        major_number == major(status.st_dev) && minor_number == minor(status.st_dev);
    if (best &&
        (by_device != best_by_device ? !by_device : mount.point.size() < best->point.size())) {
      continue;
    }
    best = mount;
    best_by_device = by_device;
  }
  return best;
}

// The sshfs options of `option_list` ("cache=no,attr_timeout=0") applied to
// `cache_off`: the last cache= decides.
void ApplySshfsOptions(const std::string& option_list, bool& cache_off) {
  std::istringstream options(option_list);
  for (std::string option; std::getline(options, option, ',');) {
    if (option == "cache=no") cache_off = true;
    if (option == "cache=yes") cache_off = false;
  }
}

// Whether the sshfs process that serves the mount at `point` was started with
// cache=no, read from its command line; nothing where no such process is to be
// seen (another user's, in another namespace): the kernel's view of the mount
// does not show sshfs's own options.
std::optional<bool> SshfsCacheOff(const std::string& point) {
  DIR* processes = opendir("/proc");
  if (!processes) return std::nullopt;
  std::optional<bool> found;
  while (const dirent* entry = readdir(processes)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command_line = ContentsOf("/proc/" + pid + "/cmdline");
    std::vector<std::string> arguments;
    for (std::size_t start = 0; start < command_line.size();) {
      const std::size_t end = command_line.find('\0', start);
      arguments.push_back(command_line.substr(start, end - start));
      start = end == std::string::npos ? command_line.size() : end + 1;
    }
    if (arguments.empty()) continue;
    const std::size_t slash = arguments[0].rfind('/');
    if (arguments[0].substr(slash == std::string::npos ? 0 : slash + 1) != "sshfs") continue;
    // sshfs [options] [user@]host:[dir] mountpoint [options]
    bool cache_off = false;
    std::vector<std::string> operands;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      if (argument == "-o" && i + 1 < arguments.size()) {
        ApplySshfsOptions(arguments[++i], cache_off);
      } else if (argument.starts_with("-o")) {
        ApplySshfsOptions(argument.substr(2), cache_off);
      } else if (argument == "-p" || argument == "-F") {
        ++i;  // a value follows
      } else if (!argument.starts_with("-")) {
        operands.push_back(argument);
      }
    }
    if (operands.size() < 2) continue;
    const std::string mounted =
        operands[1].starts_with('/') ? operands[1] : "/proc/" + pid + "/cwd/" + operands[1];
    char real[PATH_MAX];
    if (realpath(mounted.c_str(), real) && real == point) {
      found = cache_off;
      break;
    }
  }
  closedir(processes);
  return found;
}

// How Inspect names the drive of `pcboard_path` as this machine maps it;
// empty when the path names no drive.
std::string DriveText(std::string_view pcboard_path) {
  const std::optional<char> letter = DriveLetterOf(pcboard_path);
  if (!letter) return "";
  const std::optional<std::string> folder = DriveFolder(*letter);
  const std::string drive = std::string(1, *letter) + ":";
  const std::string variable = DriveVariable(*letter);
  if (folder) {
    return drive + " is " + (folder->empty() ? "/" : *folder) + ", as " + variable + " says";
  }
  const char* value = std::getenv(variable.c_str());
  return drive + " is dropped, as " + variable + (value ? " is empty" : " is not set") + ": " +
         drive + "\\ is /";
}

// What the files found out about a flag file when they opened it.
struct SharedFile {
  // Its opening's number, counted from 1; the open file itself for the
  // kernel's notifications, whatever its name means now; whether it lies on
  // a network file system or a FUSE mount, where reads may have to ask the
  // server again.
  FileWatch watch;
  bool write_protected = false;  // opened read-only because the medium refused writing
  std::string path;              // what it was opened by
  // The open file's device and inode, which stay its own whatever its name
  // comes to mean.
  dev_t device = 0;
  ino_t inode = 0;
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
        FileWatch{++openings_, "/proc/self/fd/" + std::to_string(fd), OpenFileOnNetworkOrFuse(fd)};
    shared.path = path;
    shared.device = status.st_dev;
    shared.inode = status.st_ino;
    shared_[fd] = shared;
    file = fd;
    return kNone;
  }

  ErrorCode ReadByteAt(FileHandle file, std::int64_t offset,
                       std::optional<std::uint8_t>& byte) override {
    const int fd = static_cast<int>(file);
    std::uint8_t* buffer = TransferBuffer();
    const ssize_t n = ReadFreshByte(fd, buffer, offset, About(fd).watch.remote);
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

  FileWatch WatchOfFolder(std::string_view pcboard_path) override {
    return FileWatch{++openings_, ParentOf(HostPath(pcboard_path)), OnNetworkOrFuse(pcboard_path),
                     true};
  }

  // The same file is the same device and inode, those the open file had at
  // its opening; whatever stands at the path now is looked at without
  // following a link there.
  bool StillAtPath(FileHandle file) override {
    const SharedFile& shared = About(static_cast<int>(file));
    struct stat at_path;
    if (shared.path.empty()) return true;
    if (lstat(shared.path.c_str(), &at_path) != 0) return errno != ENOENT && errno != ENOTDIR;
    return shared.device == at_path.st_dev && shared.inode == at_path.st_ino;
  }

  // Looks with stat, lstat, statfs and access, reads /proc for the mount and
  // the umask, and opens a regular file only, read-only, to read its records
  // as ReadByteAt reads them.
  FileInspection Inspect(std::string_view pcboard_path, std::size_t records) override {
    FileInspection found;
    const std::string path = HostPath(pcboard_path);
    found.path = WholePath(path);
    found.drive = DriveText(pcboard_path);
    if (MalformedName(pcboard_path)) {
      found.open_failure = kBadFileName;
      return found;
    }
    const std::string folder = ParentOf(path);
    struct stat status;
    const bool looked = stat(folder.c_str(), &status) == 0;
    if (!looked || !S_ISDIR(status.st_mode)) {
      // A file in the folder's place is a folder not found, as for OpenShared.
      found.open_failure = looked ? kPathNotFound : ErrorCodeFor(errno, FileOperation::kOpenShared);
      return found;
    }
    found.folder_exists = true;
    LookAtFileSystem(folder, found);
    // A write-protected medium, whatever the modes say, root's writes too.
    if (found.read_only) found.write_refusal = kPermissionDenied;
    if (lstat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) {
        found.open_failure = ErrorCodeFor(errno, FileOperation::kOpenShared);
        return found;
      }
      // Missing: the first mode to open it makes it, as OpenShared does.
      if (found.write_refusal == kNone && access(folder.c_str(), W_OK | X_OK) != 0) {
        found.write_refusal = ErrorCodeFor(errno, FileOperation::kCreate);
      }
      const mode_t umask = CurrentUmask();
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(umask));
      found.permissions = ModeText(0666 & ~umask) + ", 0666 less the umask " + octal;
      found.writers = WritersOf(0666 & ~umask);
      return found;
    }
    if (!S_ISREG(status.st_mode)) {
      found.other_entry = KindOf(status.st_mode);
      found.open_failure = kPathFileAccessError;
      return found;
    }
    found.file_exists = true;
    found.size = static_cast<std::uint64_t>(status.st_size);
    found.group = GroupName(status.st_gid);
    found.owner = UserName(status.st_uid) + " (uid " + std::to_string(status.st_uid) + "), group " +
                  found.group + " (gid " + std::to_string(status.st_gid) + ")";
    found.permissions = ModeText(status.st_mode);
    found.writers = WritersOf(status.st_mode);
    if (access(path.c_str(), R_OK) != 0) {
      found.read_refusal = ErrorCodeFor(errno, FileOperation::kRead);
    }
    if (found.write_refusal == kNone && access(path.c_str(), W_OK) != 0) {
      found.write_refusal = ErrorCodeFor(errno, FileOperation::kWrite);
    }
    if (found.read_refusal == kNone) ReadRecords(path, records, found);
    return found;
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
    std::string text(line);
    text += '\n';
    return Writer().Hand(log, std::move(text));
  }

  LinesWritten FlushLines(std::chrono::nanoseconds limit) override { return Writer().Flush(limit); }

  void WriteHeldLines() override {
    std::lock_guard<std::mutex> hold(held_lock);
    std::string_view left = held_lines;
    while (!left.empty()) {
      const ssize_t n = write(STDERR_FILENO, left.data(), left.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // an error output that refuses them loses them
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    held_lines.clear();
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

  // The kind of file system that holds `folder`, and how a wait watches a file
  // there, into `found`.
  static void LookAtFileSystem(const std::string& folder, FileInspection& found) {
    struct statfs status;
    const bool known = statfs(folder.c_str(), &status) == 0;
    found.remote = known && NetworkOrFuse(static_cast<unsigned long>(status.f_type));
    found.read_only = known && (status.f_flags & ST_RDONLY);
    found.notifier = "inotify on the file itself";
    if (const std::optional<Mount> mount = MountHolding(folder)) {
      found.file_system = mount->type + ", " + mount->source + " on " + mount->point;
      if (KernelsOwn(mount->type)) found.kernels_own = mount->type;
      found.sshfs = mount->type == "fuse.sshfs";
      if (found.sshfs) found.sshfs_cache_off = SshfsCacheOff(mount->point);
    } else if (known) {
      char type[32];
      std::snprintf(type, sizeof type, "type 0x%lX", static_cast<unsigned long>(status.f_type));
      found.file_system = type;
    }
  }

  // The first `count` records of the regular file at `path`, each read as
  // ReadByteAt reads it, into `found`. Opened for reading only, and where the
  // system lets this user, without touching its time of last access.
  static void ReadRecords(const std::string& path, std::size_t count, FileInspection& found) {
    int fd = OpenFlagFile(path, O_RDONLY | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = OpenFlagFile(path, O_RDONLY);  // not the file's owner
    if (fd < 0) {
      found.records_failure = ErrorCodeFor(errno, FileOperation::kOpenShared);
      return;
    }
    std::uint8_t* buffer = TransferBuffer();
    for (std::size_t offset = 0; offset < count; ++offset) {
      const ssize_t n = ReadFreshByte(fd, buffer, static_cast<std::int64_t>(offset), found.remote);
      if (n < 0) found.records_failure = ErrorCodeFor(errno, FileOperation::kRead);
      if (n <= 0) break;
      found.records += static_cast<char>(buffer[0]);
    }
    close(fd);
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
