// PCBoard's paths on a Linux file system: drive letters mapped onto folders
// by environment variables, backslashes read as '/', names found in any
// letter case; and the arithmetic of this machine's paths that the files do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace eventsync {

// True when the names `a` and `b` are the same, the letter case of A to Z aside.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// The entry of `directory` ("" for the current one) whose name is `name`
// ignoring letter case; `name` itself when it exists as written or nothing
// matches.
std::string EntryIgnoringCase(const std::string& directory, const std::string& name);

// The folder that holds `path`: "." for a bare name, "/" for one in the root.
std::string ParentOf(const std::string& path);

// The last component of `path`: what follows its last '/'.
std::string NameOf(const std::string& path);

// `path` from the root: a relative one is taken from the current directory.
std::string WholePath(const std::string& path);

// The whole path of the folder `folder`, its links followed where its file
// system answers; as written, made whole, where it does not.
std::string FolderPath(const std::string& folder);

// The drive letter, in capitals, that `pcboard_path` starts with, followed by
// its colon; nothing where the path names no drive.
std::optional<char> DriveLetterOf(std::string_view pcboard_path);

// The environment variable that maps the drive `letter` (a capital) onto a
// folder of this machine: EVENTSYNC_DRIVE_C=/srv/bbs/c.
std::string DriveVariable(char letter);

// The folder that the drive `letter` (A to Z, in either case) is mapped to, as
// its environment variable, EVENTSYNC_DRIVE_ followed by the letter in capitals
// (EVENTSYNC_DRIVE_C=/srv/bbs/c), names it without a trailing '/' ("" for
// "/"); nothing when the variable is not set or empty, or `letter` is no drive
// letter.
std::optional<std::string> DriveFolder(char letter);

// The host path that a path in PCBoard's form names: every backslash becomes
// '/'; a leading drive letter with its colon goes under the folder that its
// variable maps it to, the drive's root being its current folder too
// ("C:\PCB\zelto.txt" and "C:PCB\zelto.txt" are "/srv/bbs/c/PCB/zelto.txt"
// with EVENTSYNC_DRIVE_C=/srv/bbs/c), or without one is dropped
// ("C:\PCB\zelto.txt" is "/PCB/zelto.txt"); "PCB\zelto.txt" is relative to
// the current directory. Then a component with no exact match on disk takes
// the name of an existing entry that matches it ignoring letter case; where
// none exists it stays as written.
std::string HostPath(std::string_view pcboard_path);

}  // namespace eventsync
