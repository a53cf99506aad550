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

// The last line of the fake log.
std::string LastLogLine(FakeHost& host) {
  std::string text = host.files["event.log"];
  if (!text.empty()) text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// Every row of the screen, one line each.
std::string ScreenText(const FakeHost& host) {
  std::string text;
  for (int row = 1; row <= kRows; ++row) text += RowText(host.shown, row) + "\n";
  return text;
}

TEST(ReadBack, AWriteThatTheFileSystemDidNotKeepIsError75AndSaysWhatToDo) {
  struct Case {
    const char* what;
    std::function<void(FakeHost&)> after_the_write;  // before the read that follows it
    std::string found;
  } cases[] = {
      // GlusterFS with its default options: the write is said done, and the
      // refusal comes at the next read, and again at the close.
      {"the read after the write fails",
       [](FakeHost& host) {
         host.transfer_failure = 63;
         host.close_failure = 63;
         host.last_failure = {ErrorCode::kBadRecordNumber, "Invalid argument"};
       },
       "reading it back: Invalid argument"},
      {"the byte never reached the file", [](FakeHost& host) { host.files[kFlagFile] = "00"; },
       "it reads back 0x30"},
  };
  for (const Case& c : cases) {
    for (const char* limit : {"", "/TIMEOUT:60"}) {
      FakeHost host;
      InstallExample(host);
      host.remote_files = true;
      host.files[kFlagFile] = "00";
      host.keyboard_ended = true;
      host.clock = RunningClock({12, 0, 0, 0});  // for the fatal report's pauses, should it come
      bool done = false;
      host.before_flag_access = [&](std::int64_t) {
        if (host.flag_writes == 1 && !std::exchange(done, true)) c.after_the_write(host);
      };
      // A wait that goes on after all is ended by a key.
      host.on_sleep = [&](FakeHost::SleepCall) { host.keyboard = "k"; };
      std::vector<std::string> words = {"/DOWN:2", "/LOG:event.log", "/ERRORLEVEL"};
      if (*limit) words.push_back(limit);
      RunWords(words);
      EXPECT_EQ(ShownRow(host.shown, 12), std::string(31, ' ') + "Error number : 75")
          << c.what << " " << limit << "\n"
          << ScreenText(host);
      EXPECT_EQ(ScreenText(host).find("in line 0 of module"), std::string::npos)
          << c.what << ": the trap's own close is no failure of its own";
      EXPECT_EQ(host.exit_status, 3) << c.what << " " << limit;
      EXPECT_TRUE(LastLogLine(host).ends_with(
          "/DOWN:2 end: error 75 (Path/File access error) writing record 2 of "
          "host:C:\\NET\\zelto.txt: the file system did not keep the write: on GlusterFS, set "
          "network.remote-dio enable; see /CHECK (" +
          c.found + ")"))
          << LastLogLine(host);
    }
  }
}

TEST(ReadBack, OnlyWhereOnlyLookingCanTellAndAnAnswerThatCrossedTheWriteKeepsIt) {
  struct Case {
    bool remote;
    std::string mode;
    std::string crossing;  // what another node writes before the read that follows the write
    int reads;             // of the flag file in all
  } cases[] = {
      {false, "/UP:2", "", 0},
      {true, "/UP:2", "", 1},
      {true, "/UP:2", "01", 1},    // a node's late answer to the release
      {true, "/DOWN:2", "01", 2},  // the node's answer, and the controller's one pass
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.remote_files = c.remote;
    host.files[kFlagFile] = "01";
    host.before_flag_access = [&](std::int64_t) {
      if (host.flag_writes == 1 && host.flag_reads == 0 && !c.crossing.empty()) {
        host.files[kFlagFile] = c.crossing;
      }
    };
    RunWords({c.mode, "/ERRORLEVEL"});
    EXPECT_EQ(host.exit_status, 0) << c.mode << "\n" << ScreenText(host);
    EXPECT_EQ(host.flag_reads, c.reads) << c.mode << " remote " << c.remote;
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
    if (c.looks) EXPECT_EQ(first, 2ms);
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
    EXPECT_EQ(host.exit_status, 1) << "ended by the key while it held; remote " << remote << "\n"
                                   << ScreenText(host);
    EXPECT_EQ(host.files[kFlagFile], "01");
  }
}

}  // namespace
}  // namespace eventsync
