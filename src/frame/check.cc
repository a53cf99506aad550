#include "frame/check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/number_text.h"
#include "console/time_limit.h"
#include "console/visible_text.h"
#include "coordination/event_log.h"
#include "coordination/flag_file.h"
#include "coordination/nodes.h"
#include "frame/check_report.h"
#include "frame/configuration.h"
#include "frame/options.h"
#include "frame/program_end.h"
#include "frame/startup.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host.h"
#include "terminal/cp437.h"

namespace eventsync {
namespace {

// A record as its byte in hexadecimal and what it means to the modes; `byte`
// is -1 past the end of the file.
std::string RecordText(int byte) {
  std::string text = byte >= 0 ? ByteText(static_cast<std::uint8_t>(byte)) : "--  ";
  if (byte > 32 && byte < 127) {
    text += " \"";
    text += static_cast<char>(byte);
    text += '"';
  } else {
    text += "    ";
  }
  text += "  ";
  if (byte == FLAG_CLEARED[0]) return text + "released";
  if (byte == FLAG_ACKNOWLEDGED[0]) return text + "acknowledged and holding";
  if (byte == FLAG_HOLD[0]) return text + "hold requested";
  if (byte == 0) return text + "never written";
  if (byte < 0) return text + "never written: the file ends before it";
  return text + "not a flag";
}

// Explains the failure that LookUpNetDir gave. It is called only when there is one, so the default
// branch stands for a real failure to open, read or close the file.
void CheckConfiguration(Report& report, ErrorCode failure) {
  switch (failure) {
    case ErrorCode::kFileNotFound:
      Problem(report,
              "there is no PCBOARD.DAT in the current directory, or it cannot be opened: every "
              "run shows \"I can't find PCBOARD.DAT\" (error 53).",
              "run eventsync in the PCBoard folder that holds PCBOARD.DAT: cd to it in the "
              "event batch.");
      break;
    // LookUpNetDir reads line after line until one matches, so a file without a match shows up as
    // running out of input. The search is case-sensitive, hence "in capitals" in the text.
    case ErrorCode::kInputPastEndOfFile:
      Problem(report,
              "no line of PCBOARD.DAT names USERNET.DAT in capitals: every run fails with " +
                  ErrorText(failure) + ".",
              "see that this is PCBoard's own PCBOARD.DAT, whose setup writes the path of "
              "USERNET.DAT into it.");
      break;
    default:
      Problem(report,
              "PCBOARD.DAT cannot be read: every run fails with " + ErrorText(failure) + ".",
              "see that this node's user may read PCBOARD.DAT, and that its disk answers.");
  }
}

// The flag file's folder on this machine: its path up to the last separator.
std::string FolderOf(const std::string& path) {
  const std::size_t last = path.find_last_of("/\\");
  if (last == std::string::npos) return path;
  const std::string folder = path.substr(0, last);
  // A root keeps its separator: "/", "C:\".
  return folder.empty() || folder.back() == ':' ? path.substr(0, last + 1) : folder;
}

// The type of the file system that `file_system` (FileInspection's) names:
// its first part, before where it is mounted from or where it is.
std::string FileSystemType(std::string_view file_system) {
  return std::string(
      file_system.substr(0, std::min(file_system.find(", "), file_system.find(" on "))));
}

// A folder on a file system of this machine's own is shared with nodes of this
// machine alone: right where they are all here, and a share that is not
// mounted otherwise, which no other finding can tell.
void NoteLocalFolder(Report& report, const FileInspection& file) {
  const std::string type = FileSystemType(file.file_system);
  Note(report,
       "the flag file's folder lies on a local file system" +
           (type.empty() ? std::string() : " (" + type + ")") +
           ": that is right only when every node runs on this machine. Otherwise the share is "
           "not mounted here, and each node would use a flag file of its own.",
       "where a node runs on another machine, mount the shared folder here at " +
           FolderOf(file.path) + " before the event, as on every node.");
}

// Where the flag file is to be: its drive, its path and its folder, and
// whatever would keep every mode from reaching it. True when it can be
// reached, and the facts of the file itself follow.
bool CheckFlagFilePlace(Report& report, const FileInspection& file) {
  const std::string mapping = file.drive.empty() ? "" : ", or the drive's mapping";
  if (!file.drive.empty()) Fact(report, "Drive", file.drive);
  Fact(report, "Flag file", file.path);
  if (file.open_failure == ErrorCode::kBadFileName) {
    Problem(report,
            "the flag file's name is malformed: NetDir holds a control character or one of "
            "* ? < > | \", and every mode would fail with " +
                ErrorText(file.open_failure) + ".",
            "correct the USERNET.DAT line of PCBOARD.DAT.");
    return false;
  }
  if (!file.folder_exists) {
    const bool missing = file.open_failure == ErrorCode::kPathNotFound;
    Fact(report, "Folder",
         missing ? "does not exist" : "cannot be reached: " + ErrorText(file.open_failure));
    Problem(report,
            std::string(missing ? "the flag file's folder does not exist"
                                : "the flag file's folder cannot be reached") +
                ": every mode would fail with " + ErrorText(file.open_failure) + ".",
            missing ? "make the folder on the shared disk, or correct the USERNET.DAT line of "
                      "PCBOARD.DAT" +
                          mapping + "."
                    : "see that the drive or the file server is there, and that this node's user "
                      "may reach the folder.");
    return false;
  }
  Fact(report, "Folder", "exists");
  if (!file.kernels_own.empty()) {
    Problem(report,
            "the flag file's folder lies on " + file.kernels_own +
                ", one of the kernel's own file systems, which hold no files of programs: "
                "every mode would fail to make or write the flag file there.",
            "correct the USERNET.DAT line of PCBOARD.DAT" + mapping +
                ": it is to name a folder on the disk that every node shares.");
    return false;
  }
  if (!file.remote) NoteLocalFolder(report, file);
  if (!file.other_entry.empty()) {
    Fact(report, "File", file.other_entry + " stands at its name");
    Problem(report,
            file.other_entry + " stands at the flag file's name: every mode refuses it with " +
                ErrorText(ErrorCode::kPathFileAccessError) + ".",
            "remove it: the first mode to run makes the flag file afresh.");
    return false;
  }
  if (file.open_failure != ErrorCode::kNone) {
    Fact(report, "File", "cannot be looked at: " + ErrorText(file.open_failure));
    Problem(report,
            "the flag file cannot be looked at: every mode would fail with " +
                ErrorText(file.open_failure) + ".",
            "see that this node's user may reach it, and that its disk answers.");
    return false;
  }
  return true;
}

// A flag file that stands at its name: its size, owner and permissions, and
// whether this node may read and write it, as every mode does.
void CheckExistingFlagFile(Report& report, const FileInspection& file) {
  const std::string& path = file.path;
  Fact(report, "File",
       "exists, " + std::to_string(file.size) + (file.size == 1 ? " byte" : " bytes"));
  if (!file.owner.empty()) Fact(report, "Owner", file.owner);
  Fact(report, "Permissions", file.permissions);
  const bool reads = file.read_refusal == ErrorCode::kNone;
  const bool writes = file.write_refusal == ErrorCode::kNone;
  Fact(report, "This node",
       reads && writes ? "may read and write it"
       : reads         ? "may read it, not write it"
       : writes        ? "may write it, not read it"
                       : "may neither read nor write it");
  if (!writes) {
    Problem(report,
            "this node may not write the flag file: every mode writes a record, and would fail "
            "with " +
                ErrorText(file.write_refusal) + ".",
            file.write_refusal == ErrorCode::kPermissionDenied
                ? "make its medium writable: mount the file system read-write."
                : "let every node's user write it (as its owner or root: chmod 666 " + path +
                      "), or run this node as its owner.");
  }
  if (!reads) {
    Problem(
        report,
        "this node may not read the flag file: /DOWN: and /NODE: read records, and would "
        "fail with " +
            ErrorText(file.read_refusal) + ".",
        "let every node's user read and write it (as its owner or root: chmod 666 " + path + ").");
  }
}

// A flag file not made yet: the permissions it would be made with, and
// whether this node may make it, as the first mode to run does.
void CheckMissingFlagFile(Report& report, const FileInspection& file) {
  const std::string& path = file.path;
  Fact(report, "File", "does not exist yet: the first mode to run makes it, empty");
  Fact(report, "Permissions", file.permissions);
  const bool makes = file.write_refusal == ErrorCode::kNone;
  Fact(report, "This node", makes ? "may make it" : "may not make it");
  if (!makes) {
    Problem(report,
            "this node may not make the flag file in its folder: every mode would fail with " +
                ErrorText(file.write_refusal) + ".",
            file.write_refusal == ErrorCode::kPermissionDenied
                ? "make its medium writable: mount the file system read-write."
                : "let every node's user write the folder, or make the file now, writable by "
                  "them all: touch " +
                      path + " && chmod 666 " + path + ".");
  }
}

// Whether the other nodes' users may write the flag file, as every node must.
void CheckOtherWriters(Report& report, const FileInspection& file) {
  const std::string& path = file.path;
  switch (file.writers) {
    case Writers::kEveryone:
      Fact(report, "Other users", "may write it: every user may");
      break;
    case Writers::kGroup:
      Fact(report, "Other users",
           "may write it if they are in " +
               (file.group.empty() ? std::string("its group") : "group " + file.group));
      break;
    case Writers::kOwner:
      Fact(report, "Other users", "may not write it: only its owner may");
      Warning(report,
              std::string(file.file_exists
                              ? "only its owner may write the flag file"
                              : "the flag file would be made writable by its owner alone") +
                  ": a node running as another user fails with " +
                  ErrorText(ErrorCode::kPathFileAccessError) + " when it writes its record.",
              std::string(file.file_exists ? "" : "make it now: touch " + path + "; then ") +
                  "as its owner or root, chmod 666 " + path +
                  ", or 664 with every node's user in its group.");
      break;
    case Writers::kUnknown:
      Fact(report, "Other users", "not told here: the file's access list decides");
      break;
  }
}

// The file system of the flag file's folder, and how the waits learn of
// another node's write there.
void CheckFileSystem(Report& report, const FileInspection& file) {
  if (!file.file_system.empty()) Fact(report, "File system", file.file_system);
  // The waits' own intervals are theirs to choose; what matters here is
  // whether anything tells them of a write.
  Fact(report, "Waits",
       file.remote ? "look at the file again and again, milliseconds apart: this file system "
                     "tells nothing of other machines' writes"
                   : "sleep until told of a change, by " + file.notifier);
  if (file.sshfs && file.sshfs_cache_off != true) {
    Warning(report,
            std::string("the flag file lies on sshfs") +
                (file.sshfs_cache_off ? " without cache=no"
                                      : ", and whether it is mounted with cache=no cannot be "
                                        "told here (no sshfs process of the mount is to be seen)") +
                ": with sshfs's caches a hold request that makes a new flag file longer reaches "
                "the other node only after about 20 seconds.",
            "mount it with -o cache=no,attr_timeout=0.");
  }
  if (file.glusterfs) {
    // The volume's options are the servers' and cannot be seen from a client.
    Warning(report,
            "the flag file lies on GlusterFS, whose volume must be set for an event: with "
            "GlusterFS's defaults its bricks refuse the one-byte transfers past the cache and no "
            "record written reaches the file (error 75), and its caches serve reads that are "
            "late.",
            "unless it is set so already, on a server of the volume: gluster volume set VOLUME "
            "network.remote-dio enable, and gluster volume set VOLUME performance.X off for X "
            "in quick-read, io-cache, read-ahead, stat-prefetch, write-behind and open-behind.");
  }
}

// What the modes would meet at the flag file's name, as found there.
void CheckFlagFile(Report& report, const FileInspection& file) {
  if (!CheckFlagFilePlace(report, file)) return;
  if (file.file_exists) {
    CheckExistingFlagFile(report, file);
  } else {
    CheckMissingFlagFile(report, file);
  }
  CheckOtherWriters(report, file);
  CheckFileSystem(report, file);
}

// Every record from 1 to `nodes` as its byte and what it means, with a warning
// for a record of another node left as an earlier event left it.
void CheckRecords(Report& report, const FileInspection& file, int nodes) {
  if (!file.file_exists) {
    // The other reasons for having no file were already reported by CheckFlagFile, so "none yet"
    // is kept for a file that merely has not been made.
    if (file.folder_exists && file.other_entry.empty() && file.open_failure == ErrorCode::kNone) {
      Fact(report, "Records", "none yet");
    }
    return;
  }
  // A refusal to read comes first, as it explains why there are no records; otherwise a failure
  // met while reading them counts.
  const ErrorCode unread =
      file.read_refusal != ErrorCode::kNone ? file.read_refusal : file.records_failure;
  if (unread != ErrorCode::kNone) {
    Fact(report, "Records", "not read: " + ErrorText(unread));
    return;
  }
  const std::string release =
      "release it with eventsync /UP:" + std::to_string(nodes) + " on node 1";
  for (int node = 1; node <= nodes; ++node) {
    // Record n is the byte at offset n - 1. The file may hold fewer bytes than there are nodes,
    // and the missing ones become -1. The cast keeps a byte FF at 255, where a signed char would
    // make it -1 and pass it off as the end of the file.
    const auto at = static_cast<std::size_t>(node - 1);
    const int byte = at < file.records.size() ? static_cast<std::uint8_t>(file.records[at]) : -1;
    Fact(report, "Record " + std::to_string(node), RecordText(byte));
    const std::string record = "record " + std::to_string(node);
    if (node < 2) continue;  // the controller's own, which no mode reads or writes
    // Only these two states earn a warning. Released, unwritten and unknown bytes appear as facts
    // alone.
    if (byte == FLAG_HOLD[0]) {
      Warning(report,
              record + " reads \"2\", a hold request left over from an earlier event: node " +
                  std::to_string(node) +
                  " would answer it and hold as soon as it starts, before node 1 asks.",
              release + ".");
    } else if (byte == FLAG_ACKNOWLEDGED[0]) {
      Warning(report,
              record + " reads \"1\": node " + std::to_string(node) +
                  " holds now, or an earlier event held it and never released it.",
              "if no event runs now, " + release + ".");
    }
  }
}

// A PCBOARD.DAT whose lines end in LF alone: every line ends at a carriage
// return, so that what comes before USERNET.DAT, up to the last carriage
// return, is taken for its line. True when NetDir is wrong for it, and the
// flag file that NetDir names is no use to look at.
bool CheckLineEnds(Report& report, const NetDirLookup& found, const std::string& pcboard_dat) {
  const std::size_t at = found.line.find("USERNET.DAT");
  const std::size_t last_feed = found.line.rfind('\n', at);
  if (last_feed == std::string::npos) {
    if (found.line.find('\n') == std::string::npos) return false;
    Warning(report,
            "PCBOARD.DAT ends the lines after USERNET.DAT's in LF alone, not CR LF: every run "
            "takes them for part of that line, and NetDir comes out right only because none of "
            "them comes before it.",
            "convert it: unix2dos " + pcboard_dat + ".");
    return false;
  }
  // Once every line ends in CR LF, the line is the text from the last line
  // feed before USERNET.DAT on, and NetDir the text in front of USERNET.DAT.
  std::string net_dir = found.line.substr(last_feed + 1, at - last_feed - 1);
  if (net_dir.empty() || net_dir.back() != '\\') net_dir += '\\';
  report.problems.insert(
      report.problems.begin(),
      Finding(
          "Problem",
          found.line_number == 1
              ? "PCBOARD.DAT ends its lines in LF alone, not CR LF: every run takes "
                "everything up to USERNET.DAT for one line, and NetDir comes out wrong."
              : "PCBOARD.DAT ends some of its lines in LF alone, not CR LF: every run takes "
                "those before USERNET.DAT and its own for one line, and NetDir comes out "
                "wrong.",
          "convert it: unix2dos " + pcboard_dat + ". NetDir then reads " + Shown(net_dir) + "."));
  Fact(report, "Flag file", "not looked for: NetDir is wrong");
  return true;
}

// Adds the plural "s" for every number but 1: "1 warning", "0 warnings".
std::string Count(std::size_t n, std::string_view one) {
  return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

}  // namespace

CheckReport CheckInstallation(std::span<const std::string> words) {
  Report report;
  CheckCommandLine(report, words);
  Files& files = *TheHost().files;
  const std::string pcboard_dat = files.PathOnHost("PCBOARD.DAT");
  Fact(report, "PCBOARD.DAT", pcboard_dat);
  const NetDirLookup found = LookUpNetDir();
  // A failure leaves the file in the slot: it is closed here, as the trap would.
  (void)EmptyFileSlot1();
  if (found.failure != ErrorCode::kNone) {
    CheckConfiguration(report, found.failure);
  } else {
    PcboardFact(report, "USERNET.DAT", "line " + std::to_string(found.line_number) + ": ",
                found.line, found.line.find("USERNET.DAT"));
    PcboardFact(report, "NetDir", "", found.net_dir, found.net_dir.size() - 1);
    if (!CheckLineEnds(report, found, pcboard_dat)) {
      const FileInspection file = files.Inspect(found.net_dir + std::string(NodeFlagFile),
                                                static_cast<std::size_t>(InstallationNodes()));
      CheckFlagFile(report, file);
      CheckRecords(report, file, InstallationNodes());
    }
  }

  CheckReport result;
  result.text =
      "eventsync /CHECK: the installation as this node finds it; nothing is changed.\n\n" +
      report.facts + "\n";
  for (const std::string& finding : report.notes) result.text += finding;
  for (const std::string& finding : report.problems) result.text += finding;
  for (const std::string& finding : report.warnings) result.text += finding;
  if (!report.notes.empty() || !report.problems.empty() || !report.warnings.empty()) {
    result.text += "\n";
  }
  if (report.problems.empty() && report.warnings.empty()) {
    result.text += "No problem found.\n";
  } else if (report.problems.empty()) {
    result.text +=
        "No problem that would stop an event; " + Count(report.warnings.size(), "warning") + ".\n";
  } else {
    result.text += Count(report.problems.size(), "problem") + " that would stop an event; " +
                   Count(report.warnings.size(), "warning") + ".\n";
  }
  result.stops = !report.problems.empty();
  return result;
}

void RunCheck(std::span<const std::string> words) {
  const CheckReport report = CheckInstallation(words);
  TheHost().display->Print(report.text);
  EndWithoutScreen(report.stops ? Ending::kFailure : Ending::kDone);
}

}  // namespace eventsync
