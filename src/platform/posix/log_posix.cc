#include "platform/posix/log_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/posix/file_errors_posix.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/paths_posix.h"
#include "platform/posix/standard_streams_posix.h"
#include "platform/posix/threads_posix.h"

namespace eventsync {
namespace {

using enum ErrorCode;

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

LineWriter& LogWriter() {
  static LineWriter* writer = new LineWriter(AppendToLog, StartQuietThread, "\n");
  return *writer;
}

void WriteHeldLogLines() {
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

}  // namespace eventsync
