/*
 * Turns paths in PCBoard's form into paths of this machine and does text work on the latter.
 * HostPath drives the first part: it splits off the drive letter, puts the folder from the
 * environment in its place, turns the slashes, then has each component looked up on disk by
 * EntryIgnoringCase. Nothing is cached, so each call reads the environment and the folders afresh.
 */
#include "platform/posix/paths_posix.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace eventsync {
namespace {

// With lstat a link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// `path` without "." and ".." components and doubled slashes, as written.
std::string Normalised(const std::string& path) {
  std::vector<std::string> names;
  std::istringstream parts(path);
  for (std::string name; std::getline(parts, name, '/');) {
    if (name.empty() || name == ".") continue;
    // A ".." at the root is dropped, and elsewhere it takes back the name before it without asking
    // the disk: "/a/../b//c" gives "/b/c".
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

// `path` with every component that has no exact match on disk replaced by an
// existing entry whose name matches it ignoring letter case.
std::string MatchLetterCase(const std::string& path) {
  std::string matched = path.starts_with('/') ? "/" : "";
  std::string directory = path.starts_with('/') ? "/" : "";
  std::size_t start = matched.size();
  // The bound is inclusive so that an empty last component, as after a trailing '/', still gets
  // its turn and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = EntryIgnoringCase(directory, path.substr(start, end - start));
    matched += name;
    if (end == path.size()) break;
    matched += '/';
    // The next lookup goes into the folder as just corrected: for "/pcb/x" with "/PCB" on disk,
    // "x" is sought in "/PCB".
    directory = matched.size() > 1 ? matched.substr(0, matched.size() - 1) : matched;
    start = end + 1;
  }
  return matched;
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string EntryIgnoringCase(const std::string& directory, const std::string& name) {
  std::string prefix = directory.empty() || directory.ends_with('/') ? directory : directory + "/";
  // An exact match wins before any listing; otherwise the first match in readdir's order is taken,
  // which is unspecified.
  if (name.empty() || name == "." || name == ".." || Exists(prefix + name)) return name;
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) return name;
  std::string found = name;
  while (const dirent* entry = readdir(listing)) {
    if (SameIgnoringCase(entry->d_name, name)) {
      // Copied before closedir, which invalidates the entry.
      found = entry->d_name;
      break;
    }
  }
  closedir(listing);
  return found;
}

std::string ParentOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string WholePath(const std::string& path) {
  if (path.starts_with('/')) return path;
  char here[4096];
  return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

std::string FolderPath(const std::string& folder) {
  char real[PATH_MAX];
  // realpath fails for a folder that does not exist, and the path is then settled by its text
  // alone.
  if (realpath(folder.c_str(), real)) return real;
  return Normalised(WholePath(folder));
}

std::optional<char> DriveLetterOf(std::string_view pcboard_path) {
  if (pcboard_path.size() < 2 || pcboard_path[1] != ':') return std::nullopt;
  const char letter = pcboard_path[0];
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 'a' + 'A');
  if (letter >= 'A' && letter <= 'Z') return letter;
  return std::nullopt;
}

std::string DriveVariable(char letter) { return std::string("EVENTSYNC_DRIVE_") + letter; }

std::optional<std::string> DriveFolder(char letter) {
  const std::optional<char> drive = DriveLetterOf(std::string{letter, ':'});
  if (!drive) return std::nullopt;
  const char* value = std::getenv(DriveVariable(*drive).c_str());
  if (!value || !*value) return std::nullopt;
  // A value of "/" shrinks to "", so HostPath's join does not double the slash.
  std::string folder = value;
  while (folder.ends_with('/')) folder.pop_back();
  return folder;
}

std::string HostPath(std::string_view pcboard_path) {
  std::optional<std::string> drive;
  if (const std::optional<char> letter = DriveLetterOf(pcboard_path)) {
    drive = DriveFolder(*letter);
    // The prefix goes even when the drive is not mapped.
    pcboard_path.remove_prefix(2);
  }
  std::string path(pcboard_path);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (drive) path = *drive + (path.starts_with('/') ? "" : "/") + path;
  // The mapped folder's own components are matched too.
  return MatchLetterCase(path);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace eventsync
