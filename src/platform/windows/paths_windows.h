// PCBoard's paths on Windows, which takes them nearly as they are written: the
// text of a path in the code pages it is written in, the names DOS refuses,
// and the arithmetic of full paths that the files do.
#pragma once

#include <string>
#include <string_view>

#include "platform/windows/os_windows.h"

namespace eventsync {

// `text` in the code page `code_page`, as UTF-16.
std::wstring Wide(std::string_view text, UINT code_page);

// `text` in UTF-8, as a person reads it.
std::string Utf8(std::wstring_view text);

// The Windows path that a path in PCBoard's form names: the same text, drive
// letters, UNC names and letter case as written, its bytes read in the OEM code
// page (the one DOS programs of this machine write file names in).
std::wstring NativePath(std::string_view pcboard_path);

// True when `pcboard_path` is no name that DOS takes: a character DOS refuses,
// or a colon anywhere but after the drive letter, where NTFS would read it as
// naming a stream of another file ("C:\PCB\USERS:zelto.txt").
bool MalformedName(std::string_view pcboard_path);

// `path` made whole from the current drive and folder, as Windows reads it.
std::wstring FullPath(const std::wstring& path);

// The folder part of a full path, with its trailing backslash ("C:\NET\").
std::wstring FolderOf(const std::wstring& path);

// The last component of a full path.
std::wstring NameOf(const std::wstring& full_path);

// The root of the drive of a full path ("C:\"), or empty for a UNC path.
std::wstring DriveRoot(std::wstring_view full_path);

// The path that `handle` has reached, every link on the way followed; empty
// where the file system cannot tell.
std::wstring FinalPath(HANDLE handle);

// True when `a` and `b` name the same, letter case aside, as Windows compares names.
bool SameName(std::wstring_view a, std::wstring_view b);

}  // namespace eventsync
