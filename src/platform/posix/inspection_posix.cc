#include "platform/posix/inspection_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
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
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/posix/file_errors_posix.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/paths_posix.h"

namespace eventsync {
namespace {

using enum ErrorCode;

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

// The kind of file system that holds `folder`, and how a wait watches a file
// there, into `found`.
void LookAtFileSystem(const std::string& folder, FileInspection& found) {
  struct statfs status;
  const bool known = statfs(folder.c_str(), &status) == 0;
  found.remote = known && NetworkOrFuse(static_cast<unsigned long>(status.f_type));
  found.read_only = known && (status.f_flags & ST_RDONLY);
  found.notifier = "inotify on the file itself";
  if (const std::optional<Mount> mount = MountHolding(folder)) {
    found.file_system = mount->type + ", " + mount->source + " on " + mount->point;
    if (KernelsOwn(mount->type)) found.kernels_own = mount->type;
    found.sshfs = mount->type == "fuse.sshfs";
    found.glusterfs = mount->type == "fuse.glusterfs";
    if (found.sshfs) found.sshfs_cache_off = SshfsCacheOff(mount->point);
  } else if (known) {
    char type[32];
    std::snprintf(type, sizeof type, "type 0x%lX", static_cast<unsigned long>(status.f_type));
    found.file_system = type;
  }
}

// The first `count` records of the regular file at `path`, each read as
// ReadBytesAt reads one, into `found`. Opened for reading only, and where the
// system lets this user, without touching its time of last access.
void ReadRecords(const std::string& path, std::size_t count, FileInspection& found) {
  int fd = OpenFlagFile(path, O_RDONLY | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = OpenFlagFile(path, O_RDONLY);  // not the file's owner
  if (fd < 0) {
    found.records_failure = ErrorCodeFor(errno, FileOperation::kOpenShared);
    return;
  }
  const std::span<std::uint8_t> byte = TransferBuffer().first(1);
  for (std::size_t offset = 0; offset < count; ++offset) {
    const ssize_t n = ReadFresh(fd, byte, static_cast<std::int64_t>(offset), found.remote);
    if (n < 0) found.records_failure = ErrorCodeFor(errno, FileOperation::kRead);
    if (n <= 0) break;
    found.records += static_cast<char>(byte[0]);
  }
  close(fd);
}

}  // namespace

FileInspection InspectFlagFile(std::string_view pcboard_path, std::size_t records) {
  FileInspection found;
  const std::string path = HostPath(pcboard_path);
  found.path = WholePath(path);
  found.drive = DriveText(pcboard_path);
  if (MalformedDosName(pcboard_path)) {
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

}  // namespace eventsync
