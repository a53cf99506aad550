#include "platform/posix/files_posix.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host.h"

namespace eventsync {
namespace {

namespace fs = std::filesystem;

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
      // A file server gone or not answering is a device failure, one that may pass.
      {ESTALE, Op::kRead, 57},
      {ENOTCONN, Op::kWrite, 57},
      {ETIMEDOUT, Op::kOpenShared, 57},
      {ECONNRESET, Op::kRead, 57},
      {ENOENT, Op::kOpenLog, 76},
      {EACCES, Op::kOpenLog, 75},
      {ENOSPC, Op::kWriteLog, 61},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number(ErrorCodeFor(c.error, c.operation)), c.code)
        << "errno " << c.error << " in operation " << static_cast<int>(c.operation);
  }
}

TEST(HostPath, MapsPcboardPathsOntoThisFileSystem) {
  char pattern[] = "/tmp/hostpath-XXXXXX";
  std::string root = mkdtemp(pattern);
  std::string dos_root = root;  // the same folder in PCBoard's form
  for (char& c : dos_root) c = c == '/' ? '\\' : c;
  fs::create_directories(root + "/Pcb/Net");
  std::ofstream(root + "/Pcb/Net/Zelto.TXT") << "";
  fs::create_directories(root + "/exact");
  fs::create_directories(root + "/EXACT");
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
  fs::path before = fs::current_path();
  fs::current_path(root);
  EXPECT_EQ(HostPath("pcb\\NET\\zelto.txt"), "Pcb/Net/Zelto.TXT") << "relative paths";
  fs::current_path(before);
  fs::remove_all(root);
}

TEST(HostPath, MapsADriveUnderTheFolderThatItsVariableNames) {
  char pattern[] = "/tmp/hostpath-XXXXXX";
  std::string root = mkdtemp(pattern);
  fs::create_directories(root + "/Pcb/Net");
  setenv("EVENTSYNC_DRIVE_C", root.c_str(), 1);
  setenv("EVENTSYNC_DRIVE_D", (root + "//").c_str(), 1);
  setenv("EVENTSYNC_DRIVE_F", "", 1);
  setenv("EVENTSYNC_DRIVE_G", "/", 1);
  setenv("EVENTSYNC_DRIVE_H", "relative", 1);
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
  EXPECT_EQ(DriveFolder('c'), root);
  EXPECT_EQ(DriveFolder('G'), "");
  EXPECT_EQ(DriveFolder('F'), std::nullopt);
  EXPECT_EQ(DriveFolder('1'), std::nullopt);
  for (const char* name : {"EVENTSYNC_DRIVE_C", "EVENTSYNC_DRIVE_D", "EVENTSYNC_DRIVE_F",
                           "EVENTSYNC_DRIVE_G", "EVENTSYNC_DRIVE_H"}) {
    unsetenv(name);
  }
  fs::remove_all(root);
}

TEST(OpenConfiguration, FindsPcboardDatInAnyLetterCaseAndOnlyAsAFile) {
  char pattern[] = "/tmp/pcboard-XXXXXX";
  std::string root = mkdtemp(pattern);
  fs::path before = fs::current_path();
  fs::current_path(root);
  Files& files = *SystemHost().files;
  auto code = [&] {
    FileHandle file = kNoFile;
    const ErrorCode error = files.OpenConfiguration(file);
    if (error == ErrorCode::kNone) files.Close(file);
    return Number(error);
  };
  EXPECT_EQ(code(), 53) << "missing";
  fs::create_directory("PCBOARD.DAT");
  EXPECT_EQ(code(), 53) << "a directory is no PCBOARD.DAT";
  fs::remove("PCBOARD.DAT");
  std::ofstream("pcboard.Dat") << "x";
  EXPECT_EQ(code(), 0) << "any letter case";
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
