#include "platform/windows/log_windows.h"

#include <cstdint>
#include <string_view>

#include "platform/windows/file_errors_windows.h"
#include "platform/windows/files_windows.h"
#include "platform/windows/os_windows.h"
#include "platform/windows/paths_windows.h"
#include "platform/windows/threads_windows.h"

namespace eventsync {
namespace {

using enum ErrorCode;

// The identity of the file or folder at `path`, as volume serial number and
// file index; false where it cannot be opened to be asked.
bool IdentityOf(const std::wstring& path, std::uint64_t& volume, std::uint64_t& index) {
  HANDLE handle = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(handle, &information);
  CloseHandle(handle);
  volume = information.dwVolumeSerialNumber;
  index = FileIndex(information);
  return known;
}

// True when the log at `full_path` would stand in `place`, the flag file's:
// the same name, letter case aside, in the same folder, by its path or by its
// identity, whether or not a file stands there yet. While the flag file's
// folder is not known, its name is refused anywhere.
bool InPlace(const std::wstring& full_path, const FilePlace& place) {
  if (!SameName(NameOf(full_path), Wide(place.name, CP_UTF8))) return false;
  const std::wstring folder = FolderOf(full_path);
  if (place.folder.empty() || SameName(folder, Wide(place.folder, CP_UTF8))) return true;
  std::uint64_t volume = 0, index = 0;
  return place.identified && IdentityOf(folder, volume, index) && volume == place.volume &&
         index == place.index;
}

// Opens the log at `name` for appending into `log`, as the flag file is opened:
// only a plain file on a disk with one link, never through a reparse point at
// its name, never a device, never in the flag file's place `flag_file` nor the
// flag file itself; a missing one made exclusively. Shared with the other
// nodes, which append to it too. Nothing here touches the flag file's disk.
ErrorCode OpenLog(const std::wstring& name, const FilePlace& flag_file, HANDLE& log) {
  const std::wstring full_path = FullPath(name);
  if (InPlace(full_path, flag_file)) return kPathFileAccessError;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  // Something that came or went at the name between the look and the open is
  // looked at again, a few times at most.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD entry = GetFileAttributesW(name.c_str());
    if (entry != INVALID_FILE_ATTRIBUTES) {
      if (entry &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
        return kPathFileAccessError;
      }
      log = CreateFileW(name.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_EXISTING, kFlags,
                        nullptr);
      if (log == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) continue;
    } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      log = CreateFileW(name.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, CREATE_NEW, kFlags,
                        nullptr);
      const DWORD error = GetLastError();
      if (log == INVALID_HANDLE_VALUE &&
          (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) {
        continue;
      }
    } else {
      return LastErrorCode(FileOperation::kOpenLog);
    }
    if (log == INVALID_HANDLE_VALUE) return LastErrorCode(FileOperation::kOpenLog);
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(log) != FILE_TYPE_DISK || !GetFileInformationByHandle(log, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        information.nNumberOfLinks > 1 || !ReachedByItsOwnName(log, full_path) ||
        (flag_file.file_there && information.dwVolumeSerialNumber == flag_file.file_volume &&
         FileIndex(information) == flag_file.file)) {
      CloseHandle(log);
      log = INVALID_HANDLE_VALUE;
      return kPathFileAccessError;
    }
    return kNone;
  }
  return kPathFileAccessError;
}

// Writes all of `text` to `to`: a console as the characters of its UTF-8, a
// file or a pipe as its bytes. False when it refuses them.
bool WriteWhole(HANDLE to, std::string_view text) {
  DWORD mode = 0;
  if (!GetConsoleMode(to, &mode)) return WriteAll(to, text, WriteFile);
  const std::wstring wide = Wide(text, CP_UTF8);
  return WriteAll(to, std::wstring_view(wide), WriteConsoleW);
}

// A log on standard error ("-"). Where standard error is the console that the
// screen is drawn on, its lines would tear the screen: they are held until
// the console is handed back.
CRITICAL_SECTION* HeldLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* made = new CRITICAL_SECTION;
    InitializeCriticalSection(made);
    return made;
  }();
  return lock;
}
std::string held_lines;

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

ErrorCode AppendToStandardError(const std::string& line) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return kPathFileAccessError;
  if (IsConsole(error) && IsConsole(GetStdHandle(STD_OUTPUT_HANDLE))) {
    EnterCriticalSection(HeldLock());
    held_lines += line;
    LeaveCriticalSection(HeldLock());
    return kNone;
  }
  return WriteWhole(error, line) ? kNone : LastErrorCode(FileOperation::kWriteLog);
}

// Appends `line` to the log, opened for this line alone and closed again, so
// that the nodes that share one log never mix their lines.
ErrorCode AppendOnce(const LogFile& log, const std::string& line) {
  if (log.path == "-") return AppendToStandardError(line);
  HANDLE file = INVALID_HANDLE_VALUE;
  const ErrorCode refused = OpenLog(Wide(log.path, CP_ACP), log.flag_file, file);
  if (refused != kNone) return refused;
  DWORD written = 0;
  ErrorCode code = kNone;
  if (!WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
    code = LastErrorCode(FileOperation::kWriteLog);
  } else if (written != line.size()) {
    code = kDiskFull;
  }
  if (!CloseHandle(file) && code == kNone) code = LastErrorCode(FileOperation::kClose);
  return code;
}

}  // namespace

FilePlace PlaceOf(const std::wstring& full_path) {
  FilePlace place;
  place.name = Utf8(NameOf(full_path));
  place.folder = Utf8(FolderOf(full_path));
  place.identified = IdentityOf(FolderOf(full_path), place.volume, place.index);
  place.file_there = IdentityOf(full_path, place.file_volume, place.file);
  return place;
}

LineWriter& LogWriter() {
  static LineWriter* writer = new LineWriter(AppendOnce, StartQuietThread, "\r\n");
  return *writer;
}

void WriteHeldLogLines() {
  EnterCriticalSection(HeldLock());
  if (!held_lines.empty()) WriteWhole(GetStdHandle(STD_ERROR_HANDLE), held_lines);
  held_lines.clear();
  LeaveCriticalSection(HeldLock());
}

}  // namespace eventsync
