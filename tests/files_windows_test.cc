// The Windows file layer: its table of error codes, when change notifications
// are trusted, and the node flag file on real files in a temporary folder.
#include "platform/windows/files_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/windows/file_errors_windows.h"
#include "platform/windows/os_windows.h"
#include "platform/windows/paths_windows.h"

namespace eventsync {
namespace {

namespace fs = std::filesystem;
using Op = FileOperation;

// Lets other handles read, write and delete while this one is open, so a handle opened with it
// does not get in the way of the code under test.
constexpr DWORD kShareAllForTest = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The operation counts as much as the error. ERROR_DISK_FULL gives 67 for kCreate but 61 for
// kWrite and kClose, and ERROR_NETNAME_DELETED gives 57 for kRead but 53 for kOpenConfiguration. A
// change to one row of the table can therefore be right for one operation and wrong for another.
TEST(ErrorCodeFor, MapsWindowsErrorsOntoTheProgramsCodes) {
  struct Case {
    std::uint32_t error;
    FileOperation operation;
    int code;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, Op::kOpenConfiguration, 53},
      {ERROR_FILE_NOT_FOUND, Op::kCreate, 53},
      {ERROR_PATH_NOT_FOUND, Op::kOpenShared, 76},
      {ERROR_PATH_NOT_FOUND, Op::kOpenConfiguration, 76},
      {ERROR_BAD_NETPATH, Op::kOpenShared, 76},
      {ERROR_BAD_NET_NAME, Op::kOpenShared, 76},
      {ERROR_DIRECTORY, Op::kOpenShared, 76},
      {ERROR_ACCESS_DENIED, Op::kOpenShared, 75},
      {ERROR_ACCESS_DENIED, Op::kOpenConfiguration, 75},
      {ERROR_ACCESS_DENIED, Op::kWrite, 75},
      {ERROR_NETWORK_ACCESS_DENIED, Op::kRead, 75},
      {ERROR_INVALID_DRIVE, Op::kOpenShared, 68},
      {ERROR_BAD_UNIT, Op::kRead, 68},
      {ERROR_WRITE_PROTECT, Op::kWrite, 70},
      {ERROR_WRITE_PROTECT, Op::kCreate, 70},
      {ERROR_SHARING_VIOLATION, Op::kOpenShared, 70},
      {ERROR_SHARING_VIOLATION, Op::kOpenConfiguration, 70},
      {ERROR_LOCK_VIOLATION, Op::kRead, 70},
      {ERROR_NOT_READY, Op::kOpenShared, 71},
      {ERROR_NOT_READY, Op::kReadConfiguration, 71},
      {ERROR_NOT_DOS_DISK, Op::kOpenShared, 72},
      {ERROR_WRITE_FAULT, Op::kWrite, 25},
      {ERROR_CRC, Op::kRead, 57},
      {ERROR_SECTOR_NOT_FOUND, Op::kRead, 57},
      {ERROR_READ_FAULT, Op::kReadConfiguration, 57},
      {ERROR_GEN_FAILURE, Op::kWrite, 57},
      {ERROR_INVALID_NAME, Op::kOpenShared, 64},
      // A full disk: no room for the file's entry when it is created, no room
      // for the record when it is written.
      {ERROR_DISK_FULL, Op::kCreate, 67},
      {ERROR_HANDLE_DISK_FULL, Op::kCreate, 67},
      {ERROR_DISK_FULL, Op::kWrite, 61},
      {ERROR_HANDLE_DISK_FULL, Op::kWrite, 61},
      {ERROR_DISK_FULL, Op::kClose, 61},
      {ERROR_NEGATIVE_SEEK, Op::kRead, 63},
      {ERROR_NEGATIVE_SEEK, Op::kWrite, 63},
      // No free handle is no full directory: the open fails as any other.
      {ERROR_TOO_MANY_OPEN_FILES, Op::kOpenShared, 75},
      // What the table does not know.
      {ERROR_NOT_SUPPORTED, Op::kOpenConfiguration, 53},
      {ERROR_NOT_SUPPORTED, Op::kOpenShared, 75},
      // A file server gone, on the shared files: a device failure that may pass.
      {ERROR_NETNAME_DELETED, Op::kRead, 57},
      {ERROR_UNEXP_NET_ERR, Op::kWrite, 57},
      {ERROR_VC_DISCONNECTED, Op::kOpenShared, 57},
      {ERROR_NETNAME_DELETED, Op::kOpenConfiguration, 53},
      {ERROR_NOT_SUPPORTED, Op::kWrite, 75},
  };
  for (const Case& c : cases) {
    // The rows share one assertion, so the message has to name the error and the operation to tell
    // which row failed.
    EXPECT_EQ(Number(ErrorCodeFor(c.error, c.operation)), c.code)
        << "error " << c.error << ", operation " << static_cast<int>(c.operation);
  }
}

TEST(NotificationsSeeEveryWrite, OnlyOnLocalDrivesOfWindowsItself) {
  EXPECT_TRUE(NotificationsSeeEveryWrite(L"C:\\PCB\\NET\\zelto.txt", DRIVE_FIXED, false));
  EXPECT_TRUE(NotificationsSeeEveryWrite(L"R:\\NET\\zelto.txt", DRIVE_RAMDISK, false));
  EXPECT_FALSE(NotificationsSeeEveryWrite(L"N:\\NET\\zelto.txt", DRIVE_REMOTE, false));
  // The drive type says fixed, yet the two leading backslashes are enough to refuse the path: the
  // form of the name counts as well as the type.
  EXPECT_FALSE(NotificationsSeeEveryWrite(L"\\\\server\\pcb\\zelto.txt", DRIVE_FIXED, false));
  EXPECT_FALSE(NotificationsSeeEveryWrite(L"X:\\zelto.txt", DRIVE_UNKNOWN, false));
  // Same drive type as in the first case and also a drive letter, but the last argument is true,
  // and that alone turns the answer to false.
  EXPECT_FALSE(NotificationsSeeEveryWrite(L"Z:\\tmp\\zelto.txt", DRIVE_FIXED, true));
}

TEST(NativePath, KeepsDrivesUncNamesAndLetterCase) {
  EXPECT_EQ(NativePath("C:\\PCB\\Net\\zelto.txt"), L"C:\\PCB\\Net\\zelto.txt");
  EXPECT_EQ(NativePath("\\\\server\\share\\zelto.txt"), L"\\\\server\\share\\zelto.txt");
  // A relative name stays relative; no current folder is put in front of it.
  EXPECT_EQ(NativePath("NET\\zelto.txt"), L"NET\\zelto.txt");
}

// The node flag file through the system's files, in a folder of its own.
class FlagFileOnDisk : public testing::Test {
 protected:
  // The process id and the test's name keep test programs that run side by side out of each
  // other's folders. Process ids are reused, so whatever an earlier run left under the same name
  // is removed first.
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("eventsync-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  // The handle is closed first, since an open file can keep its folder from being removed. The
  // attributes are reset because a read-only file can resist deletion; where no flag file exists,
  // that call fails and its result is not looked at. The error_code overload keeps a failed
  // removal from throwing.
  void TearDown() override {
    if (file_ != kNoFile) SystemHost().files->Close(file_);
    SetFileAttributesW(Flag().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path Flag() const { return folder_ / "zelto.txt"; }
  // The flag file's name as PCBOARD.DAT gives it.
  std::string PcboardPath() const { return Flag().string(); }
  // Reads through a stream of its own, so while the flag file is open this also depends on the
  // file being shared with other readers. Binary mode keeps the bytes untranslated. A file that
  // cannot be opened gives an empty string.
  std::string Contents() const {
    std::ifstream in(Flag(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Replaces the whole content. The temporary stream is closed at the end of the statement, so the
  // bytes are in the file before the next line runs.
  void Put(const std::string& bytes) const { std::ofstream(Flag(), std::ios::binary) << bytes; }
  // Gives 0 when the open succeeds. The handle goes into file_, so that TearDown still closes it
  // if an open that should fail goes through.
  int OpenFailure(const std::string& path) {
    return Number(SystemHost().files->OpenShared(path, file_, true));
  }
  // The flag file opened through the system's files; kNoFile when it failed.
  FileHandle Open(const std::string& path) {
    FileHandle file = kNoFile;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Number(SystemHost().files->OpenShared(path, file, true)), 0) << path;
    return file;
  }
  // The byte at `offset`, none past the end.
  static std::optional<std::uint8_t> Read(FileHandle file, std::int64_t offset) {
    std::optional<std::uint8_t> byte;
    EXPECT_EQ(Number(SystemHost().files->ReadByteAt(file, offset, byte)), 0);
    return byte;
  }
  // The code of writing `byte` at `offset`, 0 when it is written.
  static int Write(FileHandle file, std::int64_t offset, std::uint8_t byte) {
    return Number(SystemHost().files->WriteByteAt(file, offset, byte));
  }

  fs::path folder_;
  // The handle TearDown closes. A test that closes it itself must put kNoFile back, or it would be
  // closed twice.
  FileHandle file_ = kNoFile;
};

TEST_F(FlagFileOnDisk, AMissingFileIsCreatedEmptyAndReadsNothing) {
  file_ = Open(PcboardPath());
  ASSERT_TRUE(fs::exists(Flag()));
  EXPECT_EQ(fs::file_size(Flag()), 0u);
  EXPECT_FALSE(Read(file_, 0));
  EXPECT_FALSE(Read(file_, 1));
  EXPECT_EQ(fs::file_size(Flag()), 0u) << "reading creates no record";
}

TEST_F(FlagFileOnDisk, OneByteTransfersAtTheirOffsetsLeaveTheRestAlone) {
  Put("0201xyz");
  file_ = Open(PcboardPath());
  EXPECT_EQ(Read(file_, 2), '0');
  EXPECT_EQ(Read(file_, 6), 'z');
  EXPECT_FALSE(Read(file_, 7));
  // Offsets count from 0, so this replaces the '2' of "0201xyz" and gives "0101xyz".
  EXPECT_EQ(Write(file_, 1, '1'), 0);
  EXPECT_EQ(Contents(), "0101xyz") << "seen at once by another reader";
  // The file has 7 bytes, offsets 0 to 6. Writing at offset 9 makes it 10 bytes long; what fills
  // offsets 7 and 8 is not checked.
  EXPECT_EQ(Write(file_, 9, '2'), 0);
  EXPECT_EQ(Contents().size(), 10u) << "a write past the end extends the file";
  EXPECT_EQ(Contents().substr(0, 7), "0101xyz") << "never truncated";
  EXPECT_EQ(Read(file_, 9), '2');
}

TEST_F(FlagFileOnDisk, ReopenedItKeepsItsRecordsAndIsSharedWithOtherWriters) {
  file_ = Open(PcboardPath());
  Write(file_, 1, '2');
  // Another node has the file open meanwhile, for reading and writing.
  FileHandle other = Open(PcboardPath());
  EXPECT_EQ(Read(other, 1), '2');
  Write(other, 1, '1');
  EXPECT_EQ(Read(file_, 1), '1') << "the other node's write is seen by the next read";
  // TearDown knows only file_, so this second handle is closed here.
  SystemHost().files->Close(other);
  // The exchange resets file_ before the reopening, so a stale handle is not left for TearDown if
  // the test stops in between.
  SystemHost().files->Close(std::exchange(file_, kNoFile));
  file_ = Open(PcboardPath());
  EXPECT_EQ(Read(file_, 1), '1');
  // Writing offset 1 of an empty file made it 2 bytes long; reopening has neither cut it nor added
  // to it.
  EXPECT_EQ(Contents().size(), 2u);
}

// Another program holds the file and lets others only read it: read/write and
// write-only are refused, read-only is taken, and the write fails.
TEST_F(FlagFileOnDisk, AFileThatOthersLetOnlyBeReadIsOpenedForReading) {
  Put("02");
  HANDLE holder = CreateFileW(Flag().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  file_ = Open(PcboardPath());
  EXPECT_EQ(Read(file_, 1), '2');
  // Windows answers a write through a handle without write access with ERROR_ACCESS_DENIED, and
  // the table gives that 75 for kWrite.
  EXPECT_EQ(Write(file_, 1, '1'), 75) << "the write went through";
  CloseHandle(holder);
  EXPECT_EQ(Contents(), "02");
}

// Another program holds the file and shares it with nobody: every access is
// refused by the sharing conflict.
TEST_F(FlagFileOnDisk, AFileThatOthersShareWithNobodyFailsWith70) {
  Put("02");
  HANDLE holder = CreateFileW(Flag().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenFailure(PcboardPath()), 70);
  // A share mode of 0 also forbids deletion, so the holder must be gone before TearDown removes
  // the folder.
  CloseHandle(holder);
}

TEST_F(FlagFileOnDisk, AFolderInTheFilesPlaceIsRefused) {
  fs::create_directory(Flag());
  // CreateFileW refuses to open a folder as a plain file with ERROR_ACCESS_DENIED, hence 75 and
  // not one of the codes for a missing path.
  EXPECT_EQ(OpenFailure(PcboardPath()), 75);
  EXPECT_TRUE(fs::is_directory(Flag()));
}

TEST_F(FlagFileOnDisk, AMissingFolderFailsWith76AndCreatesNothing) {
  // A missing file is created on opening, a missing folder is not: the answer is 76, the code for
  // ERROR_PATH_NOT_FOUND, and not 53.
  EXPECT_EQ(OpenFailure((folder_ / "missing" / "zelto.txt").string()), 76);
  EXPECT_FALSE(fs::exists(folder_ / "missing"));
}

TEST_F(FlagFileOnDisk, ADriveThatDoesNotExistFailsWith68) {
  // The first letter from Q on that names no drive here.
  std::string drive;
  for (char letter = 'Q'; letter <= 'Y' && drive.empty(); ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    // GetDriveTypeA wants the root with its trailing backslash; the kept name is only the letter
    // and the colon, such as "Q:". If all the letters from Q to Y are taken, drive stays empty and
    // the assertion below stops the test.
    if (GetDriveTypeA(root.c_str()) == DRIVE_NO_ROOT_DIR) drive = std::string(1, letter) + ":";
  }
  ASSERT_FALSE(drive.empty());
  EXPECT_EQ(OpenFailure(drive + "\\PCB\\NET\\zelto.txt"), 68);
  // Without a backslash after the colon the name is relative to the drive's current folder; the
  // missing drive must still be what is reported.
  EXPECT_EQ(OpenFailure(drive + "NET\\zelto.txt"), 68);
}

TEST_F(FlagFileOnDisk, AMalformedNameFailsWith64) {
  // The folder "a*b" does not exist either, but the malformed name takes precedence: 64, not 76.
  EXPECT_EQ(OpenFailure((folder_ / "a*b" / "zelto.txt").string()), 64);
  EXPECT_EQ(OpenFailure(folder_.string() + "\\\x01\\zelto.txt"), 64);
  // A colon past the drive letter would name a stream of the folder's file.
  std::ofstream(folder_ / "USERS") << "user records";
  EXPECT_EQ(OpenFailure(folder_.string() + "\\USERS:zelto.txt"), 64);
  EXPECT_EQ(fs::file_size(folder_ / "USERS"), 12u);
}

TEST_F(FlagFileOnDisk, InspectTellsWhatStandsAtTheNameAndChangesNothing) {
  Files& files = *SystemHost().files;
  // The 2 is the number of records wanted: further down, "02x" has size 3 but gives the records
  // "02".
  const FileInspection missing = files.Inspect(PcboardPath(), 2);
  EXPECT_TRUE(missing.folder_exists);
  EXPECT_FALSE(missing.file_exists);
  EXPECT_EQ(missing.open_failure, ErrorCode::kNone);
  EXPECT_FALSE(fs::exists(Flag())) << "nothing made";
  EXPECT_NE(missing.drive.find(" is a "), std::string::npos) << missing.drive;
  EXPECT_NE(missing.file_system, "");

  Put("02x");
  SetFileAttributesW(Flag().c_str(), FILE_ATTRIBUTE_READONLY);
  FILETIME before{};
  // Access 0 asks for neither reading nor writing the content, and sharing everything keeps the
  // probe from causing a refusal that Inspect would then report.
  HANDLE probe =
      CreateFileW(Flag().c_str(), 0, kShareAllForTest, nullptr, OPEN_EXISTING, 0, nullptr);
  GetFileTime(probe, nullptr, nullptr, &before);
  const FileInspection found = files.Inspect(PcboardPath(), 2);
  FILETIME after{};
  GetFileTime(probe, nullptr, nullptr, &after);
  CloseHandle(probe);
  EXPECT_TRUE(found.file_exists);
  EXPECT_EQ(found.size, 3u);
  EXPECT_EQ(found.records, "02");
  EXPECT_TRUE(found.permissions.starts_with("attributes read-only")) << found.permissions;
  // The read-only attribute blocks writing alone, so the two refusals must differ.
  EXPECT_EQ(found.write_refusal, ErrorCode::kPathFileAccessError);
  EXPECT_EQ(found.read_refusal, ErrorCode::kNone);
  EXPECT_EQ(found.writers, Writers::kUnknown);
  EXPECT_EQ(CompareFileTime(&before, &after), 0) << "the time of the last write is kept";
  EXPECT_EQ(Contents(), "02x");

  // Windows does not delete a file marked read-only, so the attribute goes first to let the name
  // be reused for a folder.
  SetFileAttributesW(Flag().c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove(Flag());
  fs::create_directory(Flag());
  const FileInspection folder = files.Inspect(PcboardPath(), 2);
  EXPECT_EQ(folder.other_entry, "a folder");
  EXPECT_EQ(folder.open_failure, ErrorCode::kPathFileAccessError);
  // The open tests above see these names refused; Inspect reports the reason in open_failure
  // instead.
  EXPECT_EQ(files.Inspect((folder_ / "missing" / "zelto.txt").string(), 2).open_failure,
            ErrorCode::kPathNotFound);
  EXPECT_EQ(files.Inspect((folder_ / "a*b" / "zelto.txt").string(), 2).open_failure,
            ErrorCode::kBadFileName);
}

TEST_F(FlagFileOnDisk, ItsFolderIsWatchedWhereNotificationsSeeEveryWrite) {
  file_ = Open(PcboardPath());
  const FileWatch& watch = SystemHost().files->WatchOf(file_);
  // The watched place ends in a backslash, which folder_ lacks, and letter case is ignored as
  // Windows does in file names.
  EXPECT_EQ(_wcsicmp(watch.place.c_str(), (folder_.wstring() + L"\\").c_str()), 0)
      << watch.place.string();
  // Expects remote to be set under Wine and clear otherwise, which holds only while the temporary
  // folder is on a local drive.
  EXPECT_EQ(!watch.remote, !UnderWine());
}

}  // namespace
}  // namespace eventsync
