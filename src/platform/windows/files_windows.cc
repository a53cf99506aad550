#include "platform/windows/files_windows.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/line_writer.h"
#include "platform/system_seams.h"
#include "platform/windows/os_windows.h"
#include "platform/windows/threads_windows.h"

namespace eventsync {
namespace {

using enum ErrorCode;

// How the operating system's refusals become the program's error codes, read
// as ErrorCodeIn (file_errors.h) reads every such table. The meanings are those
// of the POSIX table: the same condition, the same code.
constexpr ErrorRow<std::uint32_t> kErrorTable[] = {
    // The storage device itself.
    {kAny, ERROR_WRITE_PROTECT, kPermissionDenied},  // write-protected medium
    {kAny, ERROR_NOT_READY, kDiskNotReady},          // drive not ready
    {kAny, ERROR_NO_MEDIA_IN_DRIVE, kDiskNotReady},
    {kAny, ERROR_NOT_DOS_DISK, kDiskMediaError},  // unrecognised medium
    {kAny, ERROR_UNRECOGNIZED_MEDIA, kDiskMediaError},
    {kAny, ERROR_INVALID_DRIVE, kDeviceUnavailable},  // no such drive or unit
    {kAny, ERROR_BAD_UNIT, kDeviceUnavailable},
    {kAny, ERROR_DEV_NOT_EXIST, kDeviceUnavailable},
    {kAny, ERROR_WRITE_FAULT, kDeviceFault},  // the device reports a write fault
    {kAny, ERROR_CRC, kDeviceIoError},        // any other device failure
    {kAny, ERROR_SEEK, kDeviceIoError},
    {kAny, ERROR_SECTOR_NOT_FOUND, kDeviceIoError},
    {kAny, ERROR_READ_FAULT, kDeviceIoError},
    {kAny, ERROR_GEN_FAILURE, kDeviceIoError},
    {kAny, ERROR_IO_DEVICE, kDeviceIoError},
    // The way to the file server of the shared files: a server that has gone
    // or does not answer, a connection lost, a handle it no longer knows. They
    // are the device's failures too, and may pass.
    {kAnyShared, ERROR_NETNAME_DELETED, kDeviceIoError},
    {kAnyShared, ERROR_UNEXP_NET_ERR, kDeviceIoError},
    {kAnyShared, ERROR_BAD_NET_RESP, kDeviceIoError},
    {kAnyShared, ERROR_NETWORK_BUSY, kDeviceIoError},
    {kAnyShared, ERROR_REM_NOT_LIST, kDeviceIoError},
    {kAnyShared, ERROR_SEM_TIMEOUT, kDeviceIoError},
    {kAnyShared, ERROR_NETWORK_UNREACHABLE, kDeviceIoError},
    {kAnyShared, ERROR_HOST_UNREACHABLE, kDeviceIoError},
    {kAnyShared, ERROR_CONNECTION_ABORTED, kDeviceIoError},
    {kAnyShared, ERROR_CONNECTION_REFUSED, kDeviceIoError},
    {kAnyShared, ERROR_VC_DISCONNECTED, kDeviceIoError},
    {kAnyShared, ERROR_NET_WRITE_FAULT, kDeviceFault},
    // Another program's sharing mode or lock stands in the way.
    {kAny, ERROR_SHARING_VIOLATION, kPermissionDenied},
    {kAny, ERROR_LOCK_VIOLATION, kPermissionDenied},
    // Refused for any other reason.
    {kAny, ERROR_ACCESS_DENIED, kPathFileAccessError},
    {kAny, ERROR_NETWORK_ACCESS_DENIED, kPathFileAccessError},
    // Names and folders.
    {kAny, ERROR_FILE_NOT_FOUND, kFileNotFound},
    {kAny, ERROR_PATH_NOT_FOUND, kPathNotFound},  // a folder on the way is missing
    {kAny, ERROR_BAD_NETPATH, kPathNotFound},     // no such server
    {kAny, ERROR_BAD_NET_NAME, kPathNotFound},    // no such share
    {kAny, ERROR_DIRECTORY, kPathNotFound},       // a file where a folder should be
    {kAny, ERROR_INVALID_NAME, kBadFileName},     // malformed name
    {kAny, ERROR_BAD_PATHNAME, kBadFileName},
    {kAny, ERROR_FILENAME_EXCED_RANGE, kBadFileName},
    // The node flag file.
    {FileOperation::kCreate, ERROR_DISK_FULL, kTooManyFiles},  // no room for another entry
    {FileOperation::kCreate, ERROR_HANDLE_DISK_FULL, kTooManyFiles},
    {FileOperation::kCreate, ERROR_CANNOT_MAKE, kTooManyFiles},
    {FileOperation::kRead, ERROR_NEGATIVE_SEEK, kBadRecordNumber},  // the positioning failed
    {FileOperation::kRead, ERROR_INVALID_PARAMETER, kBadRecordNumber},
    {FileOperation::kWrite, ERROR_NEGATIVE_SEEK, kBadRecordNumber},
    {FileOperation::kWrite, ERROR_INVALID_PARAMETER, kBadRecordNumber},
    {FileOperation::kWrite, ERROR_DISK_FULL, kDiskFull},  // the medium is full
    {FileOperation::kWrite, ERROR_HANDLE_DISK_FULL, kDiskFull},
    {FileOperation::kClose, ERROR_DISK_FULL, kDiskFull},  // a network redirector may tell only now
    {FileOperation::kClose, ERROR_HANDLE_DISK_FULL, kDiskFull},
};

ErrorCode LastErrorCode(FileOperation operation) { return ErrorCodeFor(GetLastError(), operation); }

// `text` in the code page `code_page`, as UTF-16.
std::wstring Wide(std::string_view text, UINT code_page) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                      nullptr, nullptr);
  return narrow;
}

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle AsFileHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// Every node opens the files for everything at once, and nobody denies
// anything: not reading, not writing, not even renaming or deleting.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// DOS refuses these in a file name; they are refused here before the file
// system is asked, as on every other system. A colon stands only after the
// drive letter: anywhere else NTFS would read it as naming a stream of another
// file ("C:\PCB\USERS:zelto.txt").
bool MalformedName(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 32 || c == '*' || c == '?' || c == '<' || c == '>' || c == '|' || c == '"' ||
        (c == ':' && i != 1)) {
      return true;
    }
  }
  return false;
}

// The folder part of a full path, with its trailing backslash ("C:\NET\").
std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(size);
  return full;
}

// The root of the drive of a full path ("C:\"), or empty for a UNC path.
std::wstring DriveRoot(std::wstring_view full_path) {
  if (full_path.size() >= 2 && full_path[1] == L':')
    return std::wstring(full_path.substr(0, 2)) + L"\\";
  return {};
}

// The path that `handle` has reached, every link on the way followed; empty
// where the file system cannot tell.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return {};
    if (size < path.size()) {
      path.resize(size);
      return path;
    }
    path.resize(size + 1);
  }
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// False when the file reached through `full_path` is not the entry of that name
// in its folder: a link at the file's own name led elsewhere. The folders on
// the way may be links. This also catches links that the file system does not
// show as reparse points (wine's Unix symbolic links); where no final path can
// be had, nothing is refused.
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
  index = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  return known;
}

// The last component of a full path.
std::wstring NameOf(const std::wstring& full_path) {
  return full_path.substr(FolderOf(full_path).size());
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
         (std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow) ==
             flag_file.file)) {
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

// Made once and never destroyed: its thread may outlive everything else.
LineWriter& Writer() {
  static LineWriter* writer = new LineWriter(AppendOnce, StartQuietThread);
  return *writer;
}

// True when the file at `path` is deleted but still open elsewhere, so that it
// stands at its path no more for anybody who would open it: Windows refuses
// everything of it as access denied, where a file that is only protected still
// shows its attributes.
bool DeletePending(const std::wstring& path) {
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
         GetLastError() == ERROR_ACCESS_DENIED;
}

// How Inspect names the drive of the full path `full_path` whose root is
// `root` ("C:\\", empty for a UNC path): its kind, as Windows tells it.
std::string DriveText(const std::wstring& full_path, const std::wstring& root) {
  if (root.empty()) {
    return full_path.starts_with(L"\\\\") ? "a network path (UNC), no drive letter" : "";
  }
  const std::string drive = Utf8(root.substr(0, 2));
  std::string kind;
  switch (GetDriveTypeW(root.c_str())) {
    case DRIVE_FIXED:
      kind = "a fixed drive";
      break;
    case DRIVE_REMOVABLE:
      kind = "a removable drive";
      break;
    case DRIVE_REMOTE:
      kind = "a network drive";
      break;
    case DRIVE_CDROM:
      kind = "a CD-ROM drive";
      break;
    case DRIVE_RAMDISK:
      kind = "a RAM disk";
      break;
    case DRIVE_NO_ROOT_DIR:
      kind = "no drive of this machine";
      break;
    default:
      kind = "a drive of unknown kind";
  }
  return drive + " is " + kind;
}

// The file system of the volume that holds `full_path` ("NTFS on C:\\");
// empty where Windows does not tell. Under wine every drive is a folder of the
// Unix machine, whatever file system wine names for it (and asking it takes
// wine some twenty seconds).
std::string VolumeText(const std::wstring& full_path) {
  if (UnderWine()) return "a folder of the Unix machine, through wine";
  wchar_t volume[MAX_PATH + 1] = {};
  wchar_t file_system[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(full_path.c_str(), volume, MAX_PATH) ||
      !GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, file_system,
                             MAX_PATH)) {
    return "";
  }
  return Utf8(file_system) + " on " + Utf8(volume);
}

// True when the volume that holds `full_path` is read-only; false where
// Windows does not tell, and under wine, where asking takes seconds.
bool ReadOnlyVolume(const std::wstring& full_path) {
  if (UnderWine()) return false;
  wchar_t volume[MAX_PATH + 1] = {};
  DWORD flags = 0;
  return GetVolumePathNameW(full_path.c_str(), volume, MAX_PATH) &&
         GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_READ_ONLY_VOLUME);
}

// The attributes of a file that Inspect names.
std::string AttributeText(DWORD attributes) {
  std::string text;
  const std::pair<DWORD, const char*> names[] = {{FILE_ATTRIBUTE_READONLY, "read-only"},
                                                 {FILE_ATTRIBUTE_HIDDEN, "hidden"},
                                                 {FILE_ATTRIBUTE_SYSTEM, "system"},
                                                 {FILE_ATTRIBUTE_ARCHIVE, "archive"}};
  for (const auto& [attribute, name] : names) {
    if (!(attributes & attribute)) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text.empty() ? "no attributes" : "attributes " + text;
}

// What the program knows of a flag file it has open: its opening's number,
// counted from 1, the folder whose change notifications can tell of a write,
// and whether they see every write.
struct SharedFile {
  FileWatch watch;
  bool write_protected = false;  // opened read-only because the medium refused writing
  std::wstring path;             // what it was opened by
  // The open file's volume serial number and file index, which stay its own
  // whatever its name comes to mean.
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
};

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
    // A drive that does not exist is no such device, whether the path starts
    // at its root or at its current folder; Windows would say only that the
    // path was not found.
    const std::wstring drive = DriveRoot(path);
    if (!drive.empty() && GetDriveTypeW(drive.c_str()) == DRIVE_NO_ROOT_DIR) {
      return ErrorCodeFor(ERROR_INVALID_DRIVE, FileOperation::kOpenShared);
    }
    // Refused before any open where the name shows it already: a folder, a
    // link or junction, a device.
    const DWORD entry = GetFileAttributesW(path.c_str());
    if (entry != INVALID_FILE_ATTRIBUTES &&
        (entry &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
      return kPathFileAccessError;
    }
    const std::wstring full_path = FullPath(path);
    HANDLE file = OpenFlagFile(path, GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE && !create &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || DeletePending(path))) {
      return kFileNotFound;
    }
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
      // Missing: created empty with the name as written. A folder that does
      // not exist is no reason to create anything. The creation is exclusive,
      // so that nothing planted meanwhile is taken over.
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
    }
    // Read/write refused: write-only, then read-only. The first that succeeds
    // stays for the run; the last refusal names the failure.
    SharedFile shared;
    if (file == INVALID_HANDLE_VALUE && Refusal(GetLastError())) {
      shared.write_protected = GetLastError() == ERROR_WRITE_PROTECT;
      file = OpenFlagFile(path, GENERIC_WRITE);
      if (file == INVALID_HANDLE_VALUE) file = OpenFlagFile(path, GENERIC_READ);
    }
    if (file == INVALID_HANDLE_VALUE) return LastErrorCode(FileOperation::kOpenShared);
    // Before any byte moves: only a plain file on a disk is the flag file, not
    // a folder, a link or junction, a device or a pipe.
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      CloseHandle(file);
      return kPathFileAccessError;
    }
    if (!ReachedByItsOwnName(file, full_path)) {
      CloseHandle(file);
      return kPathFileAccessError;
    }
    shared.watch = WatchFor(++openings_, full_path);
    shared.path = path;
    shared.volume = information.dwVolumeSerialNumber;
    shared.index_high = information.nFileIndexHigh;
    shared.index_low = information.nFileIndexLow;
    shared_[AsFileHandle(file)] = shared;
    opened = AsFileHandle(file);
    return kNone;
  }

  ErrorCode ReadByteAt(FileHandle file, std::int64_t offset,
                       std::optional<std::uint8_t>& byte) override {
    OVERLAPPED at = At(offset);
    std::uint8_t read = 0;
    DWORD got = 0;
    byte.reset();
    if (!ReadFile(AsHandle(file), &read, 1, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) return kNone;
      return LastErrorCode(FileOperation::kRead);
    }
    if (got == 1) byte = read;
    return kNone;
  }

  ErrorCode WriteByteAt(FileHandle file, std::int64_t offset, std::uint8_t byte) override {
    OVERLAPPED at = At(offset);
    DWORD written = 0;
    if (!WriteFile(AsHandle(file), &byte, 1, &written, &at)) {
      const DWORD error = GetLastError();
      // A write-protected medium is the same failure whether the file was there
      // (and could be opened only for reading) or had to be created.
      if (error == ERROR_ACCESS_DENIED && About(file).write_protected) return kPermissionDenied;
      return ErrorCodeFor(error, FileOperation::kWrite);
    }
    return written == 1 ? kNone : kDiskFull;
  }

  ErrorCode Close(FileHandle file) override {
    shared_.erase(file);
    if (!CloseHandle(AsHandle(file))) return LastErrorCode(FileOperation::kClose);
    return kNone;
  }

  const FileWatch& WatchOf(FileHandle file) override { return About(file).watch; }

  // The same folder's notifications as for the open file: a name made in it
  // is one of their changes.
  FileWatch WatchOfFolder(std::string_view pcboard_path) override {
    FileWatch watch = WatchFor(++openings_, FullPath(NativePath(pcboard_path)));
    watch.folder = true;
    return watch;
  }

  // The same file is the same volume and file index, those the open file had
  // at its opening. Files opened by every node share deleting too, so one can
  // be deleted or renamed while it is open: deleted, it is pending until the
  // last handle closes.
  bool StillAtPath(FileHandle file) override {
    const SharedFile& shared = About(file);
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
    return !known || (shared.volume == at_path.dwVolumeSerialNumber &&
                      shared.index_high == at_path.nFileIndexHigh &&
                      shared.index_low == at_path.nFileIndexLow);
  }

  // Looks at attributes, drive and volume, and opens a plain file only, for
  // reading, to read its records. Owners and access lists are not told: who
  // else may write the file is left unknown.
  FileInspection Inspect(std::string_view pcboard_path, std::size_t records) override {
    FileInspection found;
    const std::wstring path = NativePath(pcboard_path);
    const std::wstring full_path = FullPath(path);
    found.path = Utf8(full_path);
    if (MalformedName(pcboard_path)) {
      found.open_failure = kBadFileName;
      return found;
    }
    const std::wstring root = DriveRoot(full_path);
    found.drive = DriveText(full_path, root);
    if (!root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) {
      found.open_failure = ErrorCodeFor(ERROR_INVALID_DRIVE, FileOperation::kOpenShared);
      return found;
    }
    const std::wstring folder = FolderOf(full_path);
    const DWORD folder_attributes = GetFileAttributesW(folder.c_str());
    if (folder_attributes == INVALID_FILE_ATTRIBUTES ||
        !(folder_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      const DWORD error = folder_attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
      found.open_failure = error == 0 || error == ERROR_FILE_NOT_FOUND
                               ? kPathNotFound
                               : ErrorCodeFor(error, FileOperation::kOpenShared);
      return found;
    }
    found.folder_exists = true;
    found.file_system = VolumeText(full_path);
    found.read_only = ReadOnlyVolume(full_path);
    if (found.read_only) found.write_refusal = kPermissionDenied;
    found.remote = WatchFor(0, full_path).remote;
    found.notifier = "the change notifications of its folder";
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) {
        found.permissions = "ordinary attributes, once made";
      } else {
        found.open_failure = ErrorCodeFor(error, FileOperation::kOpenShared);
      }
      return found;
    }
    const DWORD attributes = data.dwFileAttributes;
    if (attributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
      found.other_entry = attributes & FILE_ATTRIBUTE_DIRECTORY       ? "a folder"
                          : attributes & FILE_ATTRIBUTE_REPARSE_POINT ? "a link or junction"
                                                                      : "a device";
      found.open_failure = kPathFileAccessError;
      return found;
    }
    found.file_exists = true;
    found.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    found.permissions = AttributeText(attributes);
    if ((attributes & FILE_ATTRIBUTE_READONLY) && found.write_refusal == kNone) {
      found.write_refusal = kPathFileAccessError;
    }
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      found.records_failure = LastErrorCode(FileOperation::kOpenShared);
      found.read_refusal = found.records_failure;
      return found;
    }
    std::string bytes(records, '\0');
    OVERLAPPED at = At(0);
    DWORD got = 0;
    if (records > 0 && !ReadFile(file, bytes.data(), static_cast<DWORD>(records), &got, &at) &&
        GetLastError() != ERROR_HANDLE_EOF) {
      found.records_failure = LastErrorCode(FileOperation::kRead);
    }
    found.records = bytes.substr(0, got);
    CloseHandle(file);
    return found;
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
    const std::wstring full_path = FullPath(NativePath(pcboard_path));
    FilePlace place;
    place.name = Utf8(NameOf(full_path));
    place.folder = Utf8(FolderOf(full_path));
    place.identified = IdentityOf(FolderOf(full_path), place.volume, place.index);
    place.file_there = IdentityOf(full_path, place.file_volume, place.file);
    return place;
  }

  ErrorCode AppendLine(const LogFile& log, std::string_view line) override {
    std::string text(line);
    text += "\r\n";
    return Writer().Hand(log, std::move(text));
  }

  LinesWritten FlushLines(std::chrono::nanoseconds limit) override { return Writer().Flush(limit); }

  void WriteHeldLines() override {
    EnterCriticalSection(HeldLock());
    if (!held_lines.empty()) WriteWhole(GetStdHandle(STD_ERROR_HANDLE), held_lines);
    held_lines.clear();
    LeaveCriticalSection(HeldLock());
  }

 private:
  // How a change of the file at `full_path` can be noticed: by notifications
  // of its folder, which a local disk gives for every write.
  static FileWatch WatchFor(std::uint64_t opening, const std::wstring& full_path) {
    FileWatch watch{opening, FolderOf(full_path)};
    const std::wstring root = DriveRoot(full_path);
    const unsigned type = root.empty() ? DRIVE_REMOTE : GetDriveTypeW(root.c_str());
    watch.remote = watch.place.empty() || !NotificationsSeeEveryWrite(full_path, type, UnderWine());
    return watch;
  }

  // Opens the flag file at `path` with `access`, shared with everybody, not
  // through a reparse point at its name; a write is handed to the file system,
  // and through a network redirector to the server, before WriteFile returns.
  static HANDLE OpenFlagFile(const std::wstring& path, DWORD access) {
    return CreateFileW(
        path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_WRITE_THROUGH, nullptr);
  }

  // The refusals after which a narrower access is tried.
  static bool Refusal(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_NETWORK_ACCESS_DENIED ||
           error == ERROR_WRITE_PROTECT || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
  }

  // One transfer at `offset` from the start of the file, whatever the file
  // pointer says.
  static OVERLAPPED At(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return at;
  }

  // Asked by every sleep that watches the file: no copy is made.
  const SharedFile& About(FileHandle file) const {
    static const SharedFile kUnknown;
    auto found = shared_.find(file);
    return found == shared_.end() ? kUnknown : found->second;
  }

  std::map<FileHandle, SharedFile> shared_;
  std::uint64_t openings_ = 0;
};

}  // namespace

ErrorCode ErrorCodeFor(std::uint32_t error, FileOperation operation) {
  return ErrorCodeIn(kErrorTable, error, operation);
}

std::wstring NativePath(std::string_view pcboard_path) { return Wide(pcboard_path, CP_OEMCP); }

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
