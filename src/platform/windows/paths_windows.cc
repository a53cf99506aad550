/*
 * Converts path text between code pages and UTF-16 and takes full paths apart as plain strings.
 * The conversions and FullPath ask Windows for a length first and fill a buffer of that size
 * second. FolderOf, NameOf and DriveRoot never touch the disk, while FinalPath needs an open
 * handle.
 */
#include "platform/windows/paths_windows.h"

#include "platform/dos_names.h"

namespace eventsync {

std::wstring Wide(std::string_view text, UINT code_page) {
  // Windows treats a length of zero as an error, so empty text never reaches it.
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

std::wstring NativePath(std::string_view pcboard_path) { return Wide(pcboard_path, CP_OEMCP); }

bool MalformedName(std::string_view pcboard_path) {
  if (MalformedDosName(pcboard_path)) return true;
  for (std::size_t i = 0; i < pcboard_path.size(); ++i) {
    // Index 1 is the drive's colon, as in "C:\PCB"; in "C:\A:B" the one at 4 is refused.
    if (pcboard_path[i] == ':' && i != 1) return true;
  }
  return false;
}

std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  // The first call counts the terminating null, the second does not: for "C:\NET" 7, then 6.
  full.resize(size);
  return full;
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// Relies on FolderOf keeping its last slash: "C:\NET\NODE1" loses 7 characters and leaves "NODE1";
// without a slash the whole text is the name.
std::wstring NameOf(const std::wstring& full_path) {
  return full_path.substr(FolderOf(full_path).size());
}

std::wstring DriveRoot(std::wstring_view full_path) {
  if (full_path.size() >= 2 && full_path[1] == L':')
    return std::wstring(full_path.substr(0, 2)) + L"\\";
  return {};
}

// The result carries the "\\?\" prefix, so it does not compare equal to what FullPath gives.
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
    // Here `size` is the length needed, so the buffer grows and the call is repeated.
    path.resize(size + 1);
  }
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace eventsync
