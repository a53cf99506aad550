// The node flag file on real files in a temporary directory.
#include "coordination/flag_file.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/failure.h"
#include "test_support.h"

namespace eventsync {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class FlagFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/flagfile-XXXXXX";
    directory_ = mkdtemp(pattern);
    ResetFlagFile();
    SetNetDir(directory_ + "\\");  // the host path of "/tmp/...\" is "/tmp/.../"
  }
  // The flag file's slot is closed before its folder goes. The owner's rights are restored because
  // removing entries needs write and search permission on the directory, whatever a test has set.
  void TearDown() override {
    CloseFileSlot1();
    fs::permissions(directory_, fs::perms::owner_all);
    fs::remove_all(directory_);
  }
  std::string FlagPath() const { return directory_ + "/zelto.txt"; }
  std::string Contents() const {
    std::ifstream in(FlagPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Truncates and refills the same file rather than replacing it, so a flag file that is already
  // open sees the new bytes.
  void Put(const std::string& bytes) const { std::ofstream(FlagPath(), std::ios::binary) << bytes; }
  std::string directory_;
};

TEST_F(FlagFileTest, AMissingFileIsCreatedEmptyAndReadsZeroBytes) {
  OpenFlagFile();
  ASSERT_TRUE(fs::exists(FlagPath()));
  EXPECT_EQ(fs::file_size(FlagPath()), 0u);
  // The s suffix keeps the zero byte; as a plain literal this would compare with an empty string.
  EXPECT_EQ(FlagText(), "\0"s) << "a zero byte before any read";
  EXPECT_EQ(ReadFlag(1), "\0"s);
  EXPECT_EQ(ReadFlag(2), "\0"s);
  EXPECT_EQ(fs::file_size(FlagPath()), 0u) << "reading creates no record";
}

TEST_F(FlagFileTest, ANewFileIsSharedWithOtherUsersAsTheUmaskAllows) {
  // The umask belongs to the whole process, so it is put back right after the opening. With 022, a
  // file asked for with 0666 ends up as 0644, the rights expected below.
  mode_t old = umask(022);
  OpenFlagFile();
  umask(old);
  EXPECT_EQ(fs::status(FlagPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

TEST_F(FlagFileTest, WritingRecord2IntoAnEmptyFileLeavesRecord1Alone) {
  OpenFlagFile();
  WriteFlag(2, FLAG_HOLD);
  EXPECT_EQ(FlagText(), "2");
  EXPECT_EQ(fs::file_size(FlagPath()), 2u);
  EXPECT_EQ(Contents()[1], '2');
  EXPECT_EQ(ReadFlag(2), "2");
  EXPECT_NE(ReadFlag(1), "0");  // whatever the file system left there, it is no flag
}

TEST_F(FlagFileTest, ALongerFileIsNeitherTruncatedNorChangedOutsideTheRecord) {
  Put("0201xyz");
  OpenFlagFile();
  // Records count from 1: record 3 is the third byte, '0', and the write to record 2 turns
  // "0201xyz" into "0101xyz".
  EXPECT_EQ(ReadFlag(3), "0");
  WriteFlag(2, FLAG_ACKNOWLEDGED);
  EXPECT_EQ(Contents(), "0101xyz");
  EXPECT_EQ(ReadFlag(7), "z");
  EXPECT_EQ(ReadFlag(8), "\0"s) << "past the end";
}

// The records of many nodes move in one transfer, which a local disk takes
// only plainly, however the file was opened.
TEST_F(FlagFileTest, ARangeOfRecordsIsOneTransferThatLeavesTheRestAlone) {
  Put("X0201");
  OpenFlagFile();
  // Both ends are included: records 2 to 7 are six bytes, so the 5-byte file grows to 7.
  WriteFlagRange(2, 7, FLAG_HOLD);
  EXPECT_EQ(FlagText(), "2");
  EXPECT_EQ(Contents(), "X222222") << "the file grows, record 1 is left alone";
  Put("X1122\0\0YZ"s);
  std::string records;
  // Ten records are asked for, but the 9-byte file holds only seven from record 3 on. The last
  // three come back as zero bytes and the read still counts as successful.
  EXPECT_TRUE(ReadFlagRange(3, 12, records));
  EXPECT_EQ(records, "122\0\0YZ\0\0\0"s) << "past the end: zero bytes";
  // The range began with '1', so the flag text is not taken from its first record.
  EXPECT_EQ(FlagText(), "\0"s);
  WriteFlagRange(3, 4, FLAG_CLEARED);
  EXPECT_EQ(Contents(), "X1002\0\0YZ"s);
}

TEST_F(FlagFileTest, AnEmptyValueWritesABlank) {
  OpenFlagFile();
  WriteFlag(1, "");
  EXPECT_EQ(Contents(), " ");
}

TEST_F(FlagFileTest, RecordNumbersAreRoundedHalvesToEvenAndMustBeOneOrMore) {
  Put("12");
  OpenFlagFile();
  struct Case {
    float node;
    // 0.5 rounds to 0 and is refused with 63, while 1.5 and 2.5 both round to 2. The last two
    // values lie outside a signed 32-bit integer and give 6 instead.
    int code;  // 0: reads record 2
  } cases[] = {{0, 63},   {0.4f, 63}, {0.5f, 63},  {-1, 63}, {1.5f, 0},
               {1.6f, 0}, {2.5f, 0},  {-1e10f, 6}, {3e9f, 6}};
  for (const Case& c : cases) {
    EXPECT_EQ(CodeOf([&] { ReadFlag(c.node); }), c.code) << c.node;
    // Record 2 already holds '2', so an accepted write leaves "12" as it is, and a write to record
    // 1 would show.
    EXPECT_EQ(CodeOf([&] { WriteFlag(c.node, "2"); }), c.code) << c.node;
    if (c.code == 0) {
      EXPECT_EQ(Contents(), "12");
    }
  }
  EXPECT_EQ(Contents(), "12") << "nothing written by a refused record number";
}

TEST_F(FlagFileTest, AFileThatAllowsNoWritingIsReadOnlyAndWritesFailWith75) {
  Put("2");
  fs::permissions(FlagPath(),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // mkdtemp gives rights to the owner alone; others need search permission here for the child to
  // reach the file after changing user.
  fs::permissions(directory_,
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // Root may write anything: the node then runs as a user without that right.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups are dropped before the user id, because a process that is no longer root may not
    // change them.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
      _exit(10);
    }
    // The child reports through its exit status, as its failed expectations would not reach the
    // parent: 4 for the opening, 1 for the read, 2 for the write. Each check runs only if the
    // earlier ones passed.
    int outcome = CodeOf(OpenFlagFile) == 0 ? 0 : 4;
    if (outcome == 0 && ReadFlag(1) != "2") outcome |= 1;
    if (outcome == 0 && CodeOf([] { WriteFlag(1, FLAG_ACKNOWLEDGED); }) != 75) outcome |= 2;
    // _exit ends the child here, without running the parent's exit handlers or flushing its copied
    // output buffers.
    _exit(outcome);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 10) << "could not become another user";
  EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the file must open read-only";
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the read-only file must still be read";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the write must fail with 75";
  EXPECT_EQ(Contents(), "2");
}

TEST_F(FlagFileTest, AMissingDirectoryFailsWith76AndCreatesNothing) {
  SetNetDir(directory_ + "\\missing\\");
  EXPECT_EQ(CodeOf(OpenFlagFile), 76);
  EXPECT_FALSE(fs::exists(directory_ + "/missing"));
  EXPECT_TRUE(fs::is_empty(directory_));
}

TEST_F(FlagFileTest, AMalformedNameFailsWith64) {
  for (std::string dir : {directory_ + "\\a*\\", directory_ + "\\a?\\", directory_ + "\\a\tb\\"}) {
    SetNetDir(dir);
    EXPECT_EQ(CodeOf(OpenFlagFile), 64) << dir;
  }
  EXPECT_TRUE(fs::is_empty(directory_));
}

TEST_F(FlagFileTest, AnExistingFileIsFoundWhateverItsLetterCase) {
  fs::create_directory(directory_ + "/Net");
  std::ofstream(directory_ + "/Net/ZELTO.TXT") << "2";
  SetNetDir(directory_ + "\\NET\\");
  OpenFlagFile();
  EXPECT_EQ(ReadFlag(1), "2");
  // Where the file system ignores letter case both names exist but are one file, which is fine;
  // only a second, separate file fails.
  EXPECT_FALSE(fs::exists(directory_ + "/Net/zelto.txt") &&
               !fs::equivalent(directory_ + "/Net/zelto.txt", directory_ + "/Net/ZELTO.TXT"));
}

TEST_F(FlagFileTest, EveryReadSeesWhatAnotherOpeningWrote) {
  OpenFlagFile();
  EXPECT_EQ(ReadFlag(2), "\0"s);
  Put("12");  // another program, through its own descriptor
  // The file changed without any call to this module, so the read must go to the file and not to
  // bytes kept from the read before.
  EXPECT_EQ(ReadFlag(2), "2");
  Put("10");
  EXPECT_EQ(ReadFlag(2), "0");
}

}  // namespace
}  // namespace eventsync
