// A flag file where only looking can tell of another node's write (network
// and FUSE mounts) on the fake host: every write read back at once, a write
// that the file system did not keep, and a file system that will not say what
// it is.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_host.h"
#include "platform/wait.h"

namespace eventsync {
namespace {

using namespace std::chrono_literals;

// Every row of the screen, one line each.
std::string ScreenText(const FakeHost& host) {
  std::string text;
  for (int row = 1; row <= kRows; ++row) text += RowText(host.shown, row) + "\n";
  return text;
}

TEST(ReadBack, AWriteThatTheFileSystemDidNotKeepIsError75AndSaysWhatToDo) {
  // The write is said done, and nothing of it reaches the file: `lost` puts
  // the file back before each read that follows a write.
  struct Case {
    const char* what;
    std::string mode;
    std::string before;
    std::function<void(FakeHost&)> lost;
    std::string found;
  } cases[] = {
      // GlusterFS with its default options: the refusal comes at the next
      // read, and again at the close.
      {"the read after the request fails", "/DOWN:2", "00",
       [](FakeHost& host) {
         host.transfer_failure = 63;
         host.close_failure = 63;
         host.last_failure = {ErrorCode::kBadRecordNumber, "Invalid argument"};
       },
       "reading it back: Invalid argument"},
      {"the request never reached the file", "/DOWN:2", "00",
       [](FakeHost& host) { host.files[kFlagFile] = "00"; }, "it reads back 0x30"},
      // What the record held before may be what the other writer would have
      // written since: written once more, it is a lost write all the same.
      {"the answer never reached the file", "/NODE:2", "02",
       [](FakeHost& host) { host.files[kFlagFile] = "02"; }, "it reads back 0x32"},
      {"the release never reached the file", "/UP:2", "01",
       [](FakeHost& host) { host.files[kFlagFile] = "01"; }, "it reads back 0x31"},
  };
  for (const Case& c : cases) {
    for (const char* limit : {"", "/TIMEOUT:60"}) {
      FakeHost host;
      InstallExample(host);
      host.remote_files = true;
      host.files[kFlagFile] = c.before;
      host.keyboard_ended = true;
      host.clock = RunningClock({12, 0, 0, 0});  // for the fatal report's pauses, should it come
      int writes_seen = 0;
      host.before_flag_access = [&](std::int64_t) {
        if (host.flag_writes > writes_seen) c.lost(host);
        writes_seen = host.flag_writes;
      };
      // A wait that goes on after all is ended by a key.
      host.on_sleep = [&](FakeHost::SleepCall) { host.keyboard = "k"; };
      std::vector<std::string> words = {c.mode, "/LOG:event.log", "/ERRORLEVEL"};
      if (*limit) words.push_back(limit);
      RunWords(words);
      EXPECT_EQ(ShownRow(host.shown, 12), std::string(31, ' ') + "Error number : 75")
          << c.what << " " << limit << "\n"
          << ScreenText(host);
      EXPECT_EQ(ScreenText(host).find("in line 0 of module"), std::string::npos)
          << c.what << ": the trap's own close is no failure of its own";
      EXPECT_EQ(host.exit_status, 3) << c.what << " " << limit;
      EXPECT_TRUE(LastLogLine(host).ends_with(
          c.mode +
          " end: error 75 (Path/File access error) writing record 2 of "
          "host:C:\\NET\\zelto.txt: the file system did not keep the write: on GlusterFS, set "
          "network.remote-dio enable; see /CHECK (" +
          c.found + ")"))
          << LastLogLine(host);
    }
  }
}

TEST(ReadBack, OnlyWhereOnlyLookingCanTellAndAnAnswerThatCrossedTheWriteIsWrittenOver) {
  struct Case {
    bool remote;
    std::string crossing;  // what another node writes before the read that follows the write
    int reads;             // of the flag file in all
    int writes;
    bool write_only = false;  // the file could be opened for writing alone
  } cases[] = {
      {false, "", 0, 1},
      {true, "", 1, 1},
      // A node's late answer to the release: written over, the release stands.
      {true, "01", 2, 2},
      {true, "", 0, 1, true},  // nothing can be read back
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.remote_files = c.remote;
    host.write_only = c.write_only;
    host.files[kFlagFile] = "01";
    host.before_flag_access = [&](std::int64_t) {
      if (host.flag_writes == 1 && host.flag_reads == 0 && !c.crossing.empty()) {
        host.files[kFlagFile] = c.crossing;
      }
    };
    RunWords({"/UP:2", "/ERRORLEVEL"});
    EXPECT_EQ(host.exit_status, 0) << ScreenText(host);
    EXPECT_EQ(host.files[kFlagFile], "00");
    EXPECT_EQ(host.flag_reads, c.reads) << "remote " << c.remote;
    EXPECT_EQ(host.flag_writes, c.writes) << "remote " << c.remote;
  }
}

TEST(FileSystemKind, WhereTheFileWillNotSayItIsAskedOfTheFolderAndElseTakenForANetworkOne) {
  struct Case {
    bool file_untold;
    bool folder_untold;
    bool looks;  // the waits look again and again, as on a network mount
  } cases[] = {
      {false, false, false},
      {true, false, false},  // the folder says: a local disk, whose notifications come
      {true, true, true},
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.file_kind_untold = c.file_untold;
    host.folder_kind_untold = c.folder_untold;
    host.sleeps_pass_time = true;
    host.files[kFlagFile] = "00";
    host.on_sleep = [&](FakeHost::SleepCall) {
      if (host.sleeps.size() == 3) host.files[kFlagFile] = "02";
    };
    host.keyboard = "k";  // typed while the node waits, taken once it holds
    RunWords({"/NODE:2"});
    ASSERT_GE(host.sleeps.size(), 3u);
    EXPECT_EQ(host.files[kFlagFile], "01") << "the request was seen";
    const std::chrono::nanoseconds first = host.sleeps.front().limit;
    EXPECT_EQ(first != kForever, c.looks) << c.file_untold << c.folder_untold;
    if (c.looks) {
      EXPECT_EQ(first, 2ms);
    }
  }
}

// A descriptor of a file deleted through another mount goes stale: its
// transfers fail. Without a time limit too, that is the old file's failure,
// and the node follows the file at its path.
TEST(StaleHandle, AFailureOfAFileThatLeftItsPathOpensTheOneThere) {
  for (bool remote : {false, true}) {
    FakeHost host;
    InstallExample(host);
    host.remote_files = remote;
    host.files[kFlagFile] = "00";
    bool first = true;
    host.before_flag_access = [&](std::int64_t) {
      if (!std::exchange(first, false)) return;
      host.Replace(kFlagFile, std::nullopt);
      host.transfer_failure = 57;
    };
    host.on_sleep = [&](FakeHost::SleepCall) {
      host.steady += 1s;  // past each look's interval
      host.transfer_failure.reset();
      if (host.files["event.log"].find("waiting for one") != std::string::npos &&
          !host.files.contains(kFlagFile)) {
        host.Replace(kFlagFile, "02");
      }
    };
    host.keyboard = "k";  // typed while the node waits, taken once it holds
    RunWords({"/NODE:2", "/ERRORLEVEL", "/LOG:event.log"});
    // The old file's watch can never tell of the new one: the path is tried
    // again after a while.
    ASSERT_FALSE(host.sleeps.empty());
    EXPECT_EQ(host.sleeps.front().limit, 250ms) << "remote " << remote;
    EXPECT_EQ(host.exit_status, 1) << "ended by the key while it held; remote " << remote << "\n"
                                   << ScreenText(host);
    EXPECT_EQ(host.files[kFlagFile], "01");
  }
}

}  // namespace
}  // namespace eventsync
