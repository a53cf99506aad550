#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/posix/file_errors_posix.h"
#include "platform/posix/log_posix.h"
#include "platform/posix/paths_posix.h"
#include "platform/wait.h"

namespace eventsync {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The operation takes part in the choice, not just the errno. ENOENT is 53 when the configuration
// is opened or a file created, but 76 when a shared file or the log is opened. ENOSPC is 67 at
// creation and 61 at a write, and EINVAL is 75 for a configuration read but 63 for a record's read
// or write.
TEST(ErrorCodeFor, MapsTheSystemsRefusalsToTheProgramsCodes) {
  using Op = FileOperation;
  struct Case {
    int error;
    Op operation;
    int code;
  } cases[] = {
      {ENOENT, Op::kOpenConfiguration, 53},
      {ENOSPC, Op::kWrite, 61},
      {EDQUOT, Op::kClose, 61},
      {EINVAL, Op::kReadConfiguration, 75},
      {EIO, Op::kReadConfiguration, 57},
      {EISDIR, Op::kReadConfiguration, 75},
      {EACCES, Op::kOpenConfiguration, 75},
      {ENOTDIR, Op::kOpenConfiguration, 76},
      {EIO, Op::kOpenConfiguration, 57},
      {ENOMEDIUM, Op::kOpenConfiguration, 71},
      {EMEDIUMTYPE, Op::kRead, 72},
      {ENXIO, Op::kOpenShared, 68},
      {EAGAIN, Op::kRead, 70},
      {EROFS, Op::kOpenShared, 70},
      {ENOENT, Op::kOpenShared, 76},
      {ENAMETOOLONG, Op::kOpenShared, 64},
      {EMFILE, Op::kOpenShared, 75},
      {EACCES, Op::kOpenShared, 75},
      {ENOSPC, Op::kCreate, 67},
      {ENOENT, Op::kCreate, 53},
      {EACCES, Op::kCreate, 75},
      {EINVAL, Op::kRead, 63},
      {EBADF, Op::kRead, 75},
      {EBADF, Op::kWrite, 75},
      {EINVAL, Op::kWrite, 63},
      {EIO, Op::kWrite, 57},
      {EIO, Op::kClose, 57},
      {EBADF, Op::kClose, 75},
      // The file server of the shared files gone or not answering is a device
      // failure, one that may pass; PCBOARD.DAT's reads as they always did.
      {ESTALE, Op::kRead, 57},
      {ENOTCONN, Op::kWrite, 57},
      {ETIMEDOUT, Op::kOpenShared, 57},
      {ECONNRESET, Op::kRead, 57},
      {ENOTCONN, Op::kOpenConfiguration, 53},
      {ESTALE, Op::kReadConfiguration, 75},
      {ENOENT, Op::kOpenLog, 76},
      {EACCES, Op::kOpenLog, 75},
      {ENOSPC, Op::kWriteLog, 61},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists every wrong
  // row with its errno and operation.
  for (const Case& c : cases) {
    EXPECT_EQ(Number(ErrorCodeFor(c.error, c.operation)), c.code)
        << "errno " << c.error << " in operation " << static_cast<int>(c.operation);
  }
}

TEST(HostPath, MapsPcboardPathsOntoThisFileSystem) {
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/hostpath-XXXXXX";
  std::string root = mkdtemp(pattern);
  std::string dos_root = root;  // the same folder in PCBoard's form
  for (char& c : dos_root) c = c == '/' ? '\\' : c;
  // The mixed case on disk matches neither the upper-case nor the lower-case requests below, so
  // those rows pass only through the letter-case lookup.
  fs::create_directories(root + "/Pcb/Net");
  // Inserting an empty string still creates the file, and the temporary stream closes it at the
  // end of the statement.
  std::ofstream(root + "/Pcb/Net/Zelto.TXT") << "";
  // These two names are separate folders only on a file system that tells letter case apart, which
  // the exact-match rows need.
  fs::create_directories(root + "/exact");
  fs::create_directories(root + "/EXACT");
  // The rows with C: or D: expect the letter to be dropped, so they hold while EVENTSYNC_DRIVE_C
  // and EVENTSYNC_DRIVE_D are unset. The NOSUCH and zelto-none rows also count on the machine
  // having no such entry in another letter case, which the lookup could pick instead.
  struct Case {
    std::string pcboard;
    std::string host;
  } cases[] = {
      // Backslashes and drive letters.
      {"C:\\NOSUCH\\zelto.txt", "/NOSUCH/zelto.txt"},
      {"c:\\NOSUCH\\MAIN\\zelto.txt", "/NOSUCH/MAIN/zelto.txt"},
      {"\\zelto-none.txt", "/zelto-none.txt"},
      {"C:zelto-none.txt", "zelto-none.txt"},
      {"NOSUCH\\zelto.txt", "NOSUCH/zelto.txt"},
      {"D:/NOSUCH/\\zelto.txt", "/NOSUCH//zelto.txt"},
      {"  C:\\NOSUCH\\zelto.txt", "  C:/NOSUCH/zelto.txt"},  // not a drive: blanks in front
      {"1:\\zelto.txt", "1:/zelto.txt"},
      // Letter case, where the exact name is not on disk.
      {"C:" + dos_root + "\\PCB\\NET\\zelto.txt", root + "/Pcb/Net/Zelto.TXT"},
      {dos_root + "\\pcb\\net\\", root + "/Pcb/Net/"},
      {dos_root + "\\PCB\\NEW\\zelto.txt",
       root + "/Pcb/NEW/zelto.txt"},            // as written where missing
      {dos_root + "\\exact", root + "/exact"},  // an exact match wins
      {dos_root + "\\EXACT", root + "/EXACT"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.pcboard), c.host) << c.pcboard;
  // The current folder belongs to the whole process, so it is kept here to be restored after the
  // relative lookup.
  fs::path before = fs::current_path();
  fs::current_path(root);
  // The lookup corrects the case of the folders and of the file name, and the answer stays
  // relative: the current folder is not put in front.
  EXPECT_EQ(HostPath("pcb\\NET\\zelto.txt"), "Pcb/Net/Zelto.TXT") << "relative paths";
  // Leave the folder before it is deleted, or the process would be standing in a folder that no
  // longer exists.
  fs::current_path(before);
  fs::remove_all(root);
}

// Gives each drive letter a different kind of value: C a plain folder, D one with extra slashes at
// its end, F an empty string, G the root, H a relative folder, and E none.
TEST(HostPath, MapsADriveUnderTheFolderThatItsVariableNames) {
  char pattern[] = "/tmp/hostpath-XXXXXX";
  std::string root = mkdtemp(pattern);
  fs::create_directories(root + "/Pcb/Net");
  setenv("EVENTSYNC_DRIVE_C", root.c_str(), 1);
  // Two slashes at the end must both go: "D:\PCB\zelto.txt" becomes root + "/Pcb/zelto.txt", with
  // a single slash at the join.
  setenv("EVENTSYNC_DRIVE_D", (root + "//").c_str(), 1);
  setenv("EVENTSYNC_DRIVE_F", "", 1);
  setenv("EVENTSYNC_DRIVE_G", "/", 1);
  setenv("EVENTSYNC_DRIVE_H", "relative", 1);
  // The variable may come from the environment the tests are started in, so it is removed
  // explicitly.
  unsetenv("EVENTSYNC_DRIVE_E");
  struct Case {
    std::string pcboard;
    std::string host;
  } cases[] = {
      // Mapped, then the letter case found as without a mapping.
      {"C:\\PCB\\NET\\zelto.txt", root + "/Pcb/Net/zelto.txt"},
      {"c:\\pcb\\net\\", root + "/Pcb/Net/"},
      {"C:PCB\\zelto.txt", root + "/Pcb/zelto.txt"},  // the root is the drive's current folder
      {"C:zelto.txt", root + "/zelto.txt"},
      {"D:\\PCB\\zelto.txt", root + "/Pcb/zelto.txt"},  // no slash doubled
      {"H:\\NOSUCH\\zelto.txt", "relative/NOSUCH/zelto.txt"},
      {"G:\\NOSUCH\\zelto.txt", "/NOSUCH/zelto.txt"},
      {"G:zelto-none.txt", "/zelto-none.txt"},
      // Without a variable, or with an empty one, the letter is dropped.
      {"E:\\NOSUCH\\zelto.txt", "/NOSUCH/zelto.txt"},
      {"F:\\NOSUCH\\zelto.txt", "/NOSUCH/zelto.txt"},
      {"E:zelto-none.txt", "zelto-none.txt"},
      // Only a drive letter with its colon at the very front is a drive.
      {"  C:\\NOSUCH\\zelto.txt", "  C:/NOSUCH/zelto.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostPath(c.pcboard), c.host) << c.pcboard;
  // A small letter finds the variable named with the capital one.
  EXPECT_EQ(DriveFolder('c'), root);
  // An empty string is a mapping to the root and differs from nullopt, which is no mapping. "/"
  // loses its slash and leaves "", so "G:zelto-none.txt" becomes "/zelto-none.txt", while the
  // unmapped "E:zelto-none.txt" stays relative as "zelto-none.txt".
  EXPECT_EQ(DriveFolder('G'), "");
  EXPECT_EQ(DriveFolder('F'), std::nullopt);
  EXPECT_EQ(DriveFolder('1'), std::nullopt);
  // EVENTSYNC_DRIVE_E is not in the list because it was unset at the start.
  for (const char* name : {"EVENTSYNC_DRIVE_C", "EVENTSYNC_DRIVE_D", "EVENTSYNC_DRIVE_F",
                           "EVENTSYNC_DRIVE_G", "EVENTSYNC_DRIVE_H"}) {
    unsetenv(name);
  }
  fs::remove_all(root);
}

// What Inspect finds at the flag file's name, on real files of a folder of its
// own, and that it changes nothing there.
TEST(Inspect, TellsWhatStandsAtTheNameAndChangesNothing) {
  char pattern[] = "/tmp/inspect-XXXXXX";
  const std::string root = mkdtemp(pattern);
  std::string dos_root = root;
  for (char& c : dos_root) c = c == '/' ? '\\' : c;
  // Root passes the mode checks of the file system, so the refusal expected for the 0444 file
  // further down depends on who runs the test.
  const bool root_user = geteuid() == 0;
  // The fields after make are what Inspect has to report for the entry that make left at the path.
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;  // at the file's name, in root/NET
    ErrorCode open_failure;
    bool file_exists;
    std::string other_entry;
    Writers writers;
    std::string records;
  } cases[] = {
      {"a regular file", [](const std::string& path) { std::ofstream(path) << "02x"; },
       ErrorCode::kNone, true, "", Writers::kOwner, "02"},
      {"a short one", [](const std::string& path) { std::ofstream(path) << "1"; }, ErrorCode::kNone,
       true, "", Writers::kOwner, "1"},
      {"one for the group",
       [](const std::string& path) {
         std::ofstream(path) << "00";
         // The umask takes bits away when a file is created, not at chmod, so the group's write
         // bit survives the 022 set below.
         chmod(path.c_str(), 0664);
       },
       ErrorCode::kNone, true, "", Writers::kGroup, "00"},
      {"one for everyone",
       [](const std::string& path) {
         std::ofstream(path) << "00";
         chmod(path.c_str(), 0666);
       },
       ErrorCode::kNone, true, "", Writers::kEveryone, "00"},
      {"nothing", [](const std::string&) {}, ErrorCode::kNone, false, "", Writers::kOwner, ""},
      {"a link",
       [&root](const std::string& path) {
         // The link's target holds "22" while the row expects no records, so following the link
         // would show up as a failure.
         std::ofstream(root + "/secret") << "22";
         fs::create_symlink(root + "/secret", path);
       },
       ErrorCode::kPathFileAccessError, false, "a symbolic link", Writers::kUnknown, ""},
      {"a FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0666); },
       ErrorCode::kPathFileAccessError, false, "a FIFO", Writers::kUnknown, ""},
      {"a folder", [](const std::string& path) { fs::create_directory(path); },
       ErrorCode::kPathFileAccessError, false, "a folder", Writers::kUnknown, ""},
  };
  const mode_t umask_was = umask(022);  // so that a file made is only its owner's to write
  for (const Case& c : cases) {
    // Every row starts from an empty NET folder, since the rows leave files, a link, a FIFO or a
    // folder at the same name.
    fs::remove_all(root);
    fs::create_directories(root + "/NET");
    const std::string path = root + "/NET/zelto.txt";
    c.make(path);
    // Times in the past, so that a change would show.
    const timespec past[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    // AT_SYMLINK_NOFOLLOW stamps the link itself and not its target. In the row with nothing at
    // the path the call fails, and its result is not used.
    utimensat(AT_FDCWD, path.c_str(), past, AT_SYMLINK_NOFOLLOW);
    struct stat before {};
    // lstat describes a link itself, as the comparison after Inspect needs.
    const bool existed = lstat(path.c_str(), &before) == 0;
    // The 2 bounds the records, not the size: a file holding "02x" is reported with records "02"
    // and size 3. In the FIFO row an ordinary blocking open for reading would wait for a writer,
    // so the call must also return without one.
    const FileInspection found =
        SystemHost().files->Inspect("C:" + dos_root + "\\NET\\zelto.txt", 2);
    EXPECT_EQ(found.path, path) << c.what;
    EXPECT_TRUE(found.folder_exists) << c.what;
    EXPECT_EQ(found.open_failure, c.open_failure) << c.what;
    EXPECT_EQ(found.file_exists, c.file_exists) << c.what;
    EXPECT_EQ(found.other_entry, c.other_entry) << c.what;
    EXPECT_EQ(found.writers, c.writers) << c.what;
    EXPECT_EQ(found.records, c.records) << c.what;
    // The two refusals stay kNone even in the rows where open_failure is set, so a caller has to
    // look at open_failure as well.
    EXPECT_EQ(found.read_refusal, ErrorCode::kNone) << c.what;
    EXPECT_EQ(found.write_refusal, ErrorCode::kNone) << c.what;
    EXPECT_FALSE(found.remote) << c.what << ": a local folder";
    EXPECT_EQ(found.notifier, "inotify on the file itself") << c.what;
    EXPECT_NE(found.file_system, "") << c.what;
    if (c.file_exists) {
      // fs::file_size throws when nothing is at the path, so it is called only where a regular
      // file is expected.
      EXPECT_EQ(found.size, fs::file_size(path)) << c.what;
      // Just the uid part is matched, because the rest of the text depends on the account that
      // runs the test.
      EXPECT_NE(found.owner.find("(uid " + std::to_string(geteuid()) + ")"), std::string::npos)
          << found.owner;
    }
    if (!existed) {
      // With no file there, the text foretells the mode a new one would get: 0666 without the bits
      // of 0022 is 0644, or rw-r--r--.
      EXPECT_EQ(found.permissions, "rw-r--r-- (0644), 0666 less the umask 0022") << c.what;
    }
    // Nothing made, nothing written, no time moved.
    struct stat after {};
    EXPECT_EQ(lstat(path.c_str(), &after) == 0, existed) << c.what;
    if (existed) {
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << c.what;
      // The access time was set old and equal to the write time, a state in which even a relatime
      // mount moves it on an ordinary read. It has to stay although the records were read.
      EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << c.what;
      EXPECT_EQ(after.st_size, before.st_size) << c.what;
    }
  }
  umask(umask_was);
  // A file that its mode keeps this user from writing; root writes it all the same.
  fs::remove_all(root);
  fs::create_directories(root + "/NET");
  std::ofstream(root + "/NET/zelto.txt") << "00";
  chmod((root + "/NET/zelto.txt").c_str(), 0444);
  const FileInspection read_only = SystemHost().files->Inspect(dos_root + "\\NET\\zelto.txt", 2);
  EXPECT_EQ(read_only.write_refusal,
            root_user ? ErrorCode::kNone : ErrorCode::kPathFileAccessError);
  // A refused write does not stop the inspection: the records are still read and reported.
  EXPECT_EQ(read_only.read_refusal, ErrorCode::kNone);
  EXPECT_EQ(read_only.records, "00");
  // Names and folders that every mode would fail at before it reads a record.
  EXPECT_EQ(SystemHost().files->Inspect(dos_root + "\\MISSING\\zelto.txt", 2).open_failure,
            ErrorCode::kPathNotFound);
  EXPECT_FALSE(SystemHost().files->Inspect(dos_root + "\\MISSING\\zelto.txt", 2).folder_exists);
  EXPECT_EQ(SystemHost().files->Inspect(dos_root + "\\NET\\zelto.txt\\zelto.txt", 2).open_failure,
            ErrorCode::kPathNotFound)
      << "a file in the folder's place";
  // An asterisk is legal in a POSIX file name, so this refusal comes from the program's own rule
  // for names and not from the system.
  EXPECT_EQ(SystemHost().files->Inspect(dos_root + "\\a*b\\zelto.txt", 2).open_failure,
            ErrorCode::kBadFileName);
  EXPECT_FALSE(fs::exists(root + "/MISSING"));
  fs::remove_all(root);
}

TEST(Inspect, NamesTheDriveMappingUsed) {
  unsetenv("EVENTSYNC_DRIVE_C");
  Files& files = *SystemHost().files;
  EXPECT_EQ(files.Inspect("C:\\NOSUCH\\zelto.txt", 2).drive,
            "C: is dropped, as EVENTSYNC_DRIVE_C is not set: C:\\ is /");
  // The slash at the end of the value is missing from both the text and the path expected below,
  // and the small c of the request is shown as a capital.
  setenv("EVENTSYNC_DRIVE_C", "/srv/bbs/c/", 1);
  EXPECT_EQ(files.Inspect("c:\\NOSUCH\\zelto.txt", 2).drive,
            "C: is /srv/bbs/c, as EVENTSYNC_DRIVE_C says");
  EXPECT_EQ(files.Inspect("c:\\NOSUCH\\zelto.txt", 2).path, "/srv/bbs/c/NOSUCH/zelto.txt");
  unsetenv("EVENTSYNC_DRIVE_C");
  EXPECT_EQ(files.Inspect("\\NOSUCH\\zelto.txt", 2).drive, "") << "no drive letter";
}

// A log in a folder that others may write is opened as the flag file is: what
// stands at its name is written only when it is a regular file of one link
// and not the flag file; a missing one is made. On real files of a folder of
// its own, with a file elsewhere that a link could lead to.
TEST(AppendToLog, WritesOnlyARegularFileOfItsOwnAndNeverTheFlagFile) {
  char pattern[] = "/tmp/log-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string net = root + "/NET";
  const std::string flag = net + "/zelto.txt";
  const std::string elsewhere = root + "/private/secret";
  const std::string line = "2027-01-01 00:00:00.000 /UP:2 end: done\n";
  struct Case {
    const char* what;
    std::string log;             // the log's path
    std::function<void()> make;  // what stands there first
    bool flag_file_there;        // the flag file exists
    ErrorCode code;
  } cases[] = {
      {"nothing", net + "/event.log", [] {}, true, ErrorCode::kNone},
      {"a log of earlier runs", net + "/event.log",
       [&] { std::ofstream(net + "/event.log") << "earlier\n"; }, true, ErrorCode::kNone},
      {"a link to a file elsewhere", net + "/event.log",
       [&] { fs::create_symlink(elsewhere, net + "/event.log"); }, true,
       ErrorCode::kPathFileAccessError},
      {"a link to nothing", net + "/event.log",
       [&] { fs::create_symlink(root + "/private/made", net + "/event.log"); }, true,
       ErrorCode::kPathFileAccessError},
      {"a hard link to a file elsewhere", net + "/event.log",
       [&] { fs::create_hard_link(elsewhere, net + "/event.log"); }, true,
       ErrorCode::kPathFileAccessError},
      {"a link to a device", net + "/event.log",
       [&] { fs::create_symlink("/dev/null", net + "/event.log"); }, true,
       ErrorCode::kPathFileAccessError},
      {"a FIFO", net + "/event.log", [&] { mkfifo((net + "/event.log").c_str(), 0666); }, true,
       ErrorCode::kPathFileAccessError},
      {"a folder", net + "/event.log", [&] { fs::create_directory(net + "/event.log"); }, true,
       ErrorCode::kPathFileAccessError},
      {"the flag file", flag, [] {}, true, ErrorCode::kPathFileAccessError},
      {"the flag file's place, no file there yet", flag, [] {}, false,
       ErrorCode::kPathFileAccessError},
      {"the flag file's name in other letters", net + "/ZELTO.TXT", [] {}, false,
       ErrorCode::kPathFileAccessError},
      {"the flag file through a link to its folder", root + "/LINKED/zelto.txt",
       [&] { fs::create_directory_symlink(net, root + "/LINKED"); }, true,
       ErrorCode::kPathFileAccessError},
      {"a folder that does not exist", root + "/MISSING/event.log", [] {}, true,
       ErrorCode::kPathNotFound},
  };
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories(net);
    fs::create_directories(root + "/private");
    std::ofstream(elsewhere) << "secret\n";
    chmod(elsewhere.c_str(), 0600);
    if (c.flag_file_there) std::ofstream(flag) << "00";
    c.make();
    struct stat before {};
    const bool existed = lstat(c.log.c_str(), &before) == 0;
    const std::string was = existed && S_ISREG(before.st_mode) ? ReadAll(c.log) : "";
    EXPECT_EQ(AppendToLog(LogFile{c.log, PlaceOf(flag)}, line), c.code) << c.what;
    // Nothing written or made anywhere but in a log that may be written.
    EXPECT_EQ(ReadAll(elsewhere), "secret\n") << c.what;
    EXPECT_FALSE(fs::exists(root + "/private/made")) << c.what;
    if (c.flag_file_there) {
      EXPECT_EQ(ReadAll(flag), "00") << c.what;
    } else {
      EXPECT_FALSE(fs::exists(flag) || fs::exists(net + "/ZELTO.TXT")) << c.what;
    }
    if (c.code == ErrorCode::kNone) {
      EXPECT_EQ(ReadAll(c.log), was + line) << c.what;
    } else if (existed) {
      struct stat after {};
      EXPECT_EQ(lstat(c.log.c_str(), &after), 0) << c.what;
      EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
      EXPECT_EQ(after.st_size, before.st_size) << c.what;
    }
  }
  fs::remove_all(root);
}

// The flag file's place as its opening found it may be out of date when a log
// line is written: its folder did not answer then, or has been made anew since.
TEST(AppendToLog, RefusesTheFlagFilesPlaceFoundBeforeItsFolderAnsweredOrWasMadeAnew) {
  char pattern[] = "/tmp/log-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string net = root + "/NET";
  const std::string flag = net + "/zelto.txt";
  const std::string line = "2027-01-01 00:00:00.000 /UP:2 end: done\n";
  // A mount that did not answer yet: its folder is known by its path alone.
  const FilePlace unanswered = PlaceOf(flag);
  EXPECT_FALSE(unanswered.identified);
  fs::create_directories(net);
  EXPECT_EQ(AppendToLog(LogFile{flag, unanswered}, line), ErrorCode::kPathFileAccessError);
  EXPECT_FALSE(fs::exists(flag));
  // The folder renamed away and made anew, with a flag file in it.
  const FilePlace found = PlaceOf(flag);
  fs::rename(net, root + "/NET.old");
  fs::create_directories(net);
  std::ofstream(flag) << "02";
  EXPECT_EQ(AppendToLog(LogFile{net + "/ZELTO.TXT", found}, line), ErrorCode::kPathFileAccessError);
  EXPECT_EQ(ReadAll(flag), "02");
  // Not known at all (PCBOARD.DAT not read): the flag file's name anywhere.
  FilePlace unknown;
  unknown.name = "zelto.txt";
  EXPECT_EQ(AppendToLog(LogFile{root + "/Zelto.Txt", unknown}, line),
            ErrorCode::kPathFileAccessError);
  EXPECT_EQ(AppendToLog(LogFile{root + "/event.log", unknown}, line), ErrorCode::kNone);
  fs::remove_all(root);
}

// Whether the flag file open at a descriptor still stands at the path it was
// opened by, on real files changed while it is open.
TEST(StillAtPath, IsFalseOnceThePathNamesAnotherFileOrNone) {
  char pattern[] = "/tmp/stillatpath-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const std::string path = root + "/zelto.txt";
  const std::string aside = root + "/aside.txt";
  // Each change runs while the file is open, between OpenShared and the question to StillAtPath.
  struct Case {
    const char* what;
    std::function<void()> change;
    bool still;
  } cases[] = {
      {"untouched", [] {}, true},
      {"deleted", [&] { fs::remove(path); }, false},
      {"renamed away", [&] { fs::rename(path, aside); }, false},
      {"another file renamed over it",
       [&] {
         // The path names a file the whole time here, so checking that something exists there
         // would not be enough; it has to be the same file.
         std::ofstream(aside) << "02";
         fs::rename(aside, path);
       },
       false},
      {"a link to it in its place",
       [&] {
         // The link leads to the very file that is open. A check that followed links would find a
         // match, but the expected answer is false.
         fs::rename(path, aside);
         fs::create_symlink(aside, path);
       },
       false},
  };
  Files& files = *SystemHost().files;
  for (const Case& c : cases) {
    // A row may leave a link at the path, and writing through it would fill the file set aside
    // instead of making a new one. fs::remove does not throw when the name is missing, so the
    // first pass works too.
    fs::remove(path);
    fs::remove(aside);
    std::ofstream(path) << "00";
    FileHandle file = kNoFile;
    // ASSERT stops here because the calls below need an open handle.
    ASSERT_EQ(files.OpenShared(path, file, false), ErrorCode::kNone) << c.what;
    c.change();
    // On POSIX a descriptor stays valid after its file is deleted or renamed, so the handle can
    // still be asked about and then closed.
    EXPECT_EQ(files.StillAtPath(file), c.still) << c.what;
    files.Close(file);
  }
  fs::remove_all(root);
}

// While no flag file stands at its path on a local disk, a wait sleeps on its
// folder: a file made there ends the sleep, long before its limit.
TEST(WatchOfFolder, AFileMadeInTheFolderEndsTheSleep) {
  char pattern[] = "/tmp/folderwatch-XXXXXX";
  const std::string root = mkdtemp(pattern);
  const Host host = SystemHost();
  const FileWatch watch = host.files->WatchOfFolder(root + "/zelto.txt");
  EXPECT_TRUE(watch.folder);
  EXPECT_FALSE(watch.remote);
  EXPECT_EQ(watch.place, root);
  const WakeOn wake{.watch = &watch};
  host.wait->Sleep(wake, std::chrono::seconds(60));  // begins the watch and returns
  std::thread maker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(root + "/zelto.txt") << "";
  });
  const auto began = std::chrono::steady_clock::now();
  host.wait->Sleep(wake, std::chrono::seconds(60));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30))
      << "woken by the file, not by the limit";
  maker.join();
  fs::remove_all(root);
}

TEST(OpenConfiguration, FindsPcboardDatInAnyLetterCaseAndOnlyAsAFile) {
  char pattern[] = "/tmp/pcboard-XXXXXX";
  std::string root = mkdtemp(pattern);
  fs::path before = fs::current_path();
  // OpenConfiguration is given no path and looks in the current folder, so the test moves into its
  // own.
  fs::current_path(root);
  Files& files = *SystemHost().files;
  // Opens and closes again at once, so repeated calls leave no descriptor behind. Success gives 0.
  auto code = [&] {
    FileHandle file = kNoFile;
    const ErrorCode error = files.OpenConfiguration(file);
    if (error == ErrorCode::kNone) files.Close(file);
    return Number(error);
  };
  EXPECT_EQ(code(), 53) << "missing";
  fs::create_directory("PCBOARD.DAT");
  EXPECT_EQ(code(), 53) << "a directory is no PCBOARD.DAT";
  // The folder has the exact name, which is tried first, so it goes before the other spelling is
  // tested.
  fs::remove("PCBOARD.DAT");
  std::ofstream("pcboard.Dat") << "x";
  EXPECT_EQ(code(), 0) << "any letter case";
  // Both spellings now exist with different first bytes, 'x' and 'U', so reading one byte tells
  // which file was opened.
  std::ofstream("PCBOARD.DAT") << "USERNET.DAT";
  FileHandle file = kNoFile;
  ASSERT_EQ(files.OpenConfiguration(file), ErrorCode::kNone);
  char byte;
  std::size_t got = 0;
  EXPECT_EQ(files.ReadNext(file, &byte, 1, got), ErrorCode::kNone);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, 'U') << "the exact name first";
  files.Close(file);
  fs::current_path(before);
  fs::remove_all(root);
}

}  // namespace
}  // namespace eventsync
