#include "platform/windows/files_windows.h"

#include <optional>
#include <span>
#include <string>

#include "platform/files.h"
#include "platform/shared_files.h"
#include "platform/system_seams.h"
#include "platform/windows/file_errors_windows.h"
#include "platform/windows/inspection_windows.h"
#include "platform/windows/log_windows.h"
#include "platform/windows/os_windows.h"
#include "platform/windows/paths_windows.h"

namespace eventsync {
namespace {

using enum ErrorCode;

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle AsFileHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// True when the file at `path` is deleted but still open elsewhere, so that it
// stands at its path no more for anybody who would open it: Windows refuses
// everything of it as access denied, where a file that is only protected still
// shows its attributes.
bool DeletePending(const std::wstring& path) {
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_ACCESS_DENIED;
}

// Opens the flag file at `path` with `access`, shared with everybody, not
// through a reparse point at its name; a write is handed to the file system,
// and through a network redirector to the server, before WriteFile returns.
HANDLE OpenFlagFile(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH,
                     nullptr);
}

// The refusals after which a narrower access is tried.
bool Refusal(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_NETWORK_ACCESS_DENIED ||
         error == ERROR_WRITE_PROTECT || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

// What the flag file at `path` is refused by its name alone, before any open:
// a drive that does not exist is no such device, whether the path starts at
// its root or at its current folder (Windows would say only that the path was
// not found); a folder, a link or junction, a device where the name shows it
// already. kNone where it may be opened.
ErrorCode RefusedByName(const std::wstring& path) {
  const std::wstring drive = DriveRoot(path);
  if (!drive.empty() && GetDriveTypeW(drive.c_str()) == DRIVE_NO_ROOT_DIR) {
    return ErrorCodeFor(ERROR_INVALID_DRIVE, FileOperation::kOpenShared);
  }
  const DWORD entry = GetFileAttributesW(path.c_str());
  if (entry != INVALID_FILE_ATTRIBUTES &&
      (entry & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    return kPathFileAccessError;
  }
  return kNone;
}

// Creates the missing flag file at `path` (`full_path` made whole) empty, with
// the name as written, then opens it read/write into `file`. A folder that
// does not exist is no reason to create anything. The creation is exclusive,
// so that nothing planted meanwhile is taken over. kNone also where the
// opening fails, GetLastError telling why.
ErrorCode CreateMissing(const std::wstring& path, const std::wstring& full_path, HANDLE& file) {
  const std::wstring folder = FolderOf(full_path);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return ErrorCodeFor(ERROR_PATH_NOT_FOUND, FileOperation::kOpenShared);
  }
  HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  bool existed = false;
  if (created == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    existed = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    if (!existed) return ErrorCodeFor(error, FileOperation::kCreate);
  } else {
    CloseHandle(created);
  }
  file = OpenFlagFile(path, GENERIC_READ | GENERIC_WRITE);
  // Neither there to be opened nor free to be created: a link to nothing
  // stands at its name (wine shows a Unix one so).
  if (file == INVALID_HANDLE_VALUE && existed && GetLastError() == ERROR_FILE_NOT_FOUND) {
    return kPathFileAccessError;
  }
  return kNone;
}

// True when the open `file` is a plain file on a disk reached by its own name
// `full_path`: no folder, link or junction, device or pipe. Its identity into
// `information`.
bool PlainFileByItsName(HANDLE file, const std::wstring& full_path,
                        BY_HANDLE_FILE_INFORMATION& information) {
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
         !(information.dwFileAttributes &
           (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
         ReachedByItsOwnName(file, full_path);
}

class WindowsFiles final : public Files {
 public:
  WindowsFiles() {
    // A drive that is not ready, a missing disk or a failing medium becomes an
    // error code at once: no dialog asks anybody to abort, retry or ignore.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  }

  ErrorCode OpenConfiguration(FileHandle& file) override {
    // File names are found in any letter case on Windows.
    HANDLE handle = CreateFileW(L"PCBOARD.DAT", GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // A folder of that name is no PCBoard file.
      const DWORD attributes = GetFileAttributesW(L"PCBOARD.DAT");
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return ErrorCodeFor(ERROR_FILE_NOT_FOUND, FileOperation::kOpenConfiguration);
      }
      return ErrorCodeFor(error, FileOperation::kOpenConfiguration);
    }
    // Only a file is PCBoard's file: a device of that name is none.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return ErrorCodeFor(ERROR_FILE_NOT_FOUND, FileOperation::kOpenConfiguration);
    }
    file = AsFileHandle(handle);
    return kNone;
  }

  ErrorCode ReadNext(FileHandle file, char* buffer, std::size_t capacity,
                     std::size_t& got) override {
    DWORD read = 0;
    const DWORD want = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
    got = 0;
    if (!ReadFile(AsHandle(file), buffer, want, &read, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return kNone;
      return LastErrorCode(FileOperation::kReadConfiguration);
    }
    got = read;
    return kNone;
  }

  // The flag file's folder is shared: whoever can write there could put a
  // link, a junction or a device in the file's place. Only a plain file named
  // so is opened, never what a reparse point at its name leads to; the folders
  // on the way may be links.
  ErrorCode OpenShared(std::string_view pcboard_path, FileHandle& opened, bool create) override {
    if (MalformedName(pcboard_path)) return kBadFileName;
    const std::wstring path = NativePath(pcboard_path);
    if (const ErrorCode refused = RefusedByName(path); refused != kNone) return refused;
    const std::wstring full_path = FullPath(path);
    HANDLE file = OpenFlagFile(path, GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE && !create &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || DeletePending(path))) {
      return kFileNotFound;
    }
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
      if (const ErrorCode refused = CreateMissing(path, full_path, file); refused != kNone) {
        return refused;
      }
    }
    // Read/write refused: write-only, then read-only. The first that succeeds
    // stays for the run; the last refusal names the failure.
    SharedFile shared;
    if (file == INVALID_HANDLE_VALUE && Refusal(GetLastError())) {
      shared.write_protected = GetLastError() == ERROR_WRITE_PROTECT;
      file = OpenFlagFile(path, GENERIC_WRITE);
      shared.write_only = file != INVALID_HANDLE_VALUE;
      if (file == INVALID_HANDLE_VALUE) file = OpenFlagFile(path, GENERIC_READ);
    }
    if (file == INVALID_HANDLE_VALUE) return LastErrorCode(FileOperation::kOpenShared);
    // Before any byte moves: only a plain file, reached by its own name.
    BY_HANDLE_FILE_INFORMATION information{};
    if (!PlainFileByItsName(file, full_path, information)) {
      CloseHandle(file);
      return kPathFileAccessError;
    }
    shared.watch = WatchFor(shared_.NextOpening(), full_path);
    shared.path = path;
    shared.volume = information.dwVolumeSerialNumber;
    shared.index = FileIndex(information);
    shared_.Keep(AsFileHandle(file), shared);
    opened = AsFileHandle(file);
    return kNone;
  }

  ErrorCode ReadBytesAt(FileHandle file, std::int64_t offset, std::span<std::uint8_t> bytes,
                        std::size_t& got) override {
    OVERLAPPED at = AtOffset(offset);
    DWORD read = 0;
    got = 0;
    if (!ReadFile(AsHandle(file), bytes.data(), static_cast<DWORD>(bytes.size()), &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return kNone;
      return LastErrorCode(FileOperation::kRead);
    }
    got = read;
    return kNone;
  }

  ErrorCode WriteBytesAt(FileHandle file, std::int64_t offset,
                         std::span<const std::uint8_t> bytes) override {
    // A file system may take fewer bytes than asked: the rest is written after
    // them. Only a write that takes none is a full medium.
    for (std::size_t done = 0; done < bytes.size();) {
      OVERLAPPED at = AtOffset(offset + static_cast<std::int64_t>(done));
      DWORD written = 0;
      if (!WriteFile(AsHandle(file), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                     &written, &at)) {
        const DWORD error = GetLastError();
        // A write-protected medium is the same failure whether the file was
        // there (and could be opened only for reading) or had to be created.
        if (error == ERROR_ACCESS_DENIED && shared_.About(file).write_protected)
          return kPermissionDenied;
        return ErrorCodeFor(error, FileOperation::kWrite);
      }
      if (written == 0) return kDiskFull;
      done += written;
    }
    return kNone;
  }

  ErrorCode Close(FileHandle file) override {
    shared_.Forget(file);
    if (!CloseHandle(AsHandle(file))) return LastErrorCode(FileOperation::kClose);
    return kNone;
  }

  const FileWatch& WatchOf(FileHandle file) override { return shared_.About(file).watch; }

  bool WriteOnly(FileHandle file) override { return shared_.About(file).write_only; }

  // The same folder's notifications as for the open file: a name made in it
  // is one of their changes.
  FileWatch WatchOfFolder(std::string_view pcboard_path) override {
    FileWatch watch = WatchFor(shared_.NextOpening(), FullPath(NativePath(pcboard_path)));
    watch.folder = true;
    return watch;
  }

  // The same file is the same volume and file index, those the open file had
  // at its opening. Files opened by every node share deleting too, so one can
  // be deleted or renamed while it is open: deleted, it is pending until the
  // last handle closes.
  bool StillAtPath(FileHandle file) override {
    const SharedFile& shared = shared_.About(file);
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(AsHandle(file), FileStandardInfo, &standard,
                                     sizeof standard) &&
        standard.DeletePending) {
      return false;
    }
    if (shared.path.empty()) return true;
    HANDLE there = CreateFileW(shared.path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (there == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION at_path{};
    const bool known = GetFileInformationByHandle(there, &at_path);
    CloseHandle(there);
    return !known ||
           (shared.volume == at_path.dwVolumeSerialNumber && shared.index == FileIndex(at_path));
  }

  FileInspection Inspect(std::string_view pcboard_path, std::size_t records) override {
    return InspectFlagFile(pcboard_path, records);
  }

  // A network drive or a UNC path; under wine every drive, which may be any
  // mount of the Unix machine.
  bool OnNetworkOrFuse(std::string_view pcboard_path) override {
    return WatchFor(0, FullPath(NativePath(pcboard_path))).remote;
  }

  // The whole path, in UTF-8: the log of another node may be read elsewhere.
  std::string PathOnHost(std::string_view pcboard_path) override {
    return Utf8(FullPath(NativePath(pcboard_path)));
  }

  FilePlace PlaceOf(std::string_view pcboard_path) override {
    return eventsync::PlaceOf(FullPath(NativePath(pcboard_path)));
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

std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& information) {
  return std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
}

bool ReachedByItsOwnName(HANDLE file, const std::wstring& full_path) {
  const std::wstring reached = FinalPath(file);
  const std::wstring folder_path = FolderOf(full_path);
  HANDLE folder = CreateFileW(folder_path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return true;
  std::wstring expected = FinalPath(folder);
  CloseHandle(folder);
  if (reached.empty() || expected.empty()) return true;
  if (!expected.ends_with(L'\\')) expected += L'\\';
  expected += full_path.substr(folder_path.size());
  return SameName(reached, expected);
}

OVERLAPPED AtOffset(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

FileWatch WatchFor(std::uint64_t opening, const std::wstring& full_path) {
  FileWatch watch{opening, FolderOf(full_path)};
  const std::wstring root = DriveRoot(full_path);
  const unsigned type = root.empty() ? DRIVE_REMOTE : GetDriveTypeW(root.c_str());
  watch.remote = watch.place.empty() || !NotificationsSeeEveryWrite(full_path, type, UnderWine());
  return watch;
}

bool NotificationsSeeEveryWrite(std::wstring_view full_path, unsigned drive_type, bool under_wine) {
  if (under_wine) return false;
  if (full_path.starts_with(L"\\\\") || full_path.starts_with(L"//")) return false;  // UNC
  return drive_type == DRIVE_FIXED || drive_type == DRIVE_REMOVABLE ||
         drive_type == DRIVE_RAMDISK || drive_type == DRIVE_CDROM;
}

Files& SystemFiles() {
  static WindowsFiles files;
  return files;
}

}  // namespace eventsync
