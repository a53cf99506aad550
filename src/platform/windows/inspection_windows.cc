#include "platform/windows/inspection_windows.h"

#include <cstdint>
#include <string>
#include <utility>

#include "platform/windows/file_errors_windows.h"
#include "platform/windows/files_windows.h"
#include "platform/windows/os_windows.h"
#include "platform/windows/paths_windows.h"

namespace eventsync {
namespace {

using enum ErrorCode;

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

// The drive and the folder of the full path `full_path`, into `found`; false
// where opening the flag file would already fail there (no such drive, no
// such folder), `found.open_failure` then saying how.
bool LookAtFolder(const std::wstring& full_path, FileInspection& found) {
  const std::wstring root = DriveRoot(full_path);
  found.drive = DriveText(full_path, root);
  if (!root.empty() && GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) {
    found.open_failure = ErrorCodeFor(ERROR_INVALID_DRIVE, FileOperation::kOpenShared);
    return false;
  }
  const std::wstring folder = FolderOf(full_path);
  const DWORD folder_attributes = GetFileAttributesW(folder.c_str());
  if (folder_attributes == INVALID_FILE_ATTRIBUTES ||
      !(folder_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const DWORD error = folder_attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0;
    found.open_failure = error == 0 || error == ERROR_FILE_NOT_FOUND
                             ? kPathNotFound
                             : ErrorCodeFor(error, FileOperation::kOpenShared);
    return false;
  }
  found.folder_exists = true;
  return true;
}

// The volume that holds `full_path`, and how a wait watches a file there, into
// `found`.
void LookAtVolume(const std::wstring& full_path, FileInspection& found) {
  found.file_system = VolumeText(full_path);
  found.read_only = ReadOnlyVolume(full_path);
  if (found.read_only) found.write_refusal = kPermissionDenied;
  found.remote = WatchFor(0, full_path).remote;
  found.notifier = "the change notifications of its folder";
}

// What stands at `path`, by its attributes, into `found`; true where it is a
// plain file, whose records can be read.
bool LookAtFile(const std::wstring& path, FileInspection& found) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      found.permissions = "ordinary attributes, once made";
    } else {
      found.open_failure = ErrorCodeFor(error, FileOperation::kOpenShared);
    }
    return false;
  }
  const DWORD attributes = data.dwFileAttributes;
  if (attributes &
      (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
    found.other_entry = attributes & FILE_ATTRIBUTE_DIRECTORY       ? "a folder"
                        : attributes & FILE_ATTRIBUTE_REPARSE_POINT ? "a link or junction"
                                                                    : "a device";
    found.open_failure = kPathFileAccessError;
    return false;
  }
  found.file_exists = true;
  found.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  found.permissions = AttributeText(attributes);
  if ((attributes & FILE_ATTRIBUTE_READONLY) && found.write_refusal == kNone) {
    found.write_refusal = kPathFileAccessError;
  }
  return true;
}

// The first `count` records of the plain file at `path`, read at once, into
// `found`; a file that cannot be opened for reading is refused reading too.
void ReadRecords(const std::wstring& path, std::size_t count, FileInspection& found) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    found.records_failure = LastErrorCode(FileOperation::kOpenShared);
    found.read_refusal = found.records_failure;
    return;
  }
  std::string bytes(count, '\0');
  OVERLAPPED at = AtOffset(0);
  DWORD got = 0;
  if (count > 0 && !ReadFile(file, bytes.data(), static_cast<DWORD>(count), &got, &at) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    found.records_failure = LastErrorCode(FileOperation::kRead);
  }
  found.records = bytes.substr(0, got);
  CloseHandle(file);
}

}  // namespace

FileInspection InspectFlagFile(std::string_view pcboard_path, std::size_t records) {
  FileInspection found;
  const std::wstring path = NativePath(pcboard_path);
  const std::wstring full_path = FullPath(path);
  found.path = Utf8(full_path);
  if (MalformedName(pcboard_path)) {
    found.open_failure = kBadFileName;
    return found;
  }
  if (!LookAtFolder(full_path, found)) return found;
  LookAtVolume(full_path, found);
  if (LookAtFile(path, found)) ReadRecords(path, records, found);
  return found;
}

}  // namespace eventsync
