// A flag file deleted or replaced while the program has it open: each wait
// gives the old file up, opens the one at the path (never creating it) and
// goes on with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fake_host.h"

namespace eventsync {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(ReplacedFlagFile, EachWaitFollowsTheFileAtItsPath) {
  struct Case {
    const char* what;
    std::string mode;
    std::string records;   // before, in the first file
    bool deleted_first;    // the path stands empty for a while before the new file comes
    std::string new_file;  // what the new file holds when it comes
    std::string after;     // what the new file holds at the end
    int status;            // a node that acknowledges in the new file holds until a key
  } cases[] = {
      {"a node waiting, its file replaced", "/NODE:2", "00", false, "02", "01", 1},
      {"a node waiting, its file deleted and made again", "/NODE:2", "00", true, "02", "01", 1},
      {"a node holding, its file replaced", "/NODE:2", "02", false, "00", "00", 0},
      {"a node holding, its file deleted and made again", "/NODE:2", "02", true, "00", "00", 0},
      {"a controller waiting, its file replaced", "/DOWN:2", "", false, "01", "01", 0},
      {"a controller waiting, its file deleted and made again", "/DOWN:2", "", true, "01", "01", 0},
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = c.records;
    host.clock = RunningClock({12, 0, 0, 0});
    host.sleeps_pass_time = true;
    if (c.status == 1) host.keyboard = "k";  // typed while the node waits, taken once it holds
    bool deleted = false;
    bool replaced = false;
    host.on_sleep = [&](FakeHost::SleepCall) {
      // Once the program waits on the old file, somebody replaces it, or
      // deletes it and makes a new one once the program has found none.
      const bool waiting = c.mode == "/DOWN:2" || c.records == "00" || host.flag_writes == 1;
      if (!waiting || replaced) return;
      if (c.deleted_first && !deleted) {
        host.Replace(kFlagFile, std::nullopt);
        deleted = true;
        return;
      }
      if (c.deleted_first && host.files["event.log"].find("waiting for one") == std::string::npos) {
        return;
      }
      host.Replace(kFlagFile, c.new_file);
      replaced = true;
    };
    RunWords({c.mode, "/ERRORLEVEL", "/LOG:event.log"});
    EXPECT_TRUE(replaced) << c.what;
    EXPECT_EQ(host.exit_status, c.status) << c.what << "\n" << ShownRow(host.shown, 12);
    EXPECT_EQ(host.files[kFlagFile], c.after) << c.what;
    EXPECT_EQ(std::count(host.open_names.begin(), host.open_names.end(), kFlagFile), 2)
        << c.what << ": opened again once, never made";
    const std::string log = host.files["event.log"];
    EXPECT_NE(log.find("another file stands at the flag file's path"), std::string::npos) << log;
    if (c.deleted_first) {
      EXPECT_NE(log.find("no flag file stands at its path: waiting for one"), std::string::npos)
          << log;
      EXPECT_NE(log.find("a flag file stands at its path again"), std::string::npos) << log;
    }
  }
}

TEST(ReplacedFlagFile, OnALocalDiskAFileMadeAtThePathIsOpenedAtOnce) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "02";
  host.keyboard = "k";
  // Deleted right after the node read its request, before its answer.
  host.before_flag_access = [&](std::int64_t) {
    if (host.flag_reads == 0) host.Replace(kFlagFile, std::nullopt);
  };
  std::vector<FakeHost::SleepCall> folder_sleeps;
  host.on_sleep = [&](FakeHost::SleepCall sleep) {
    if (!sleep.wake.watch || !sleep.wake.watch->folder) return;
    folder_sleeps.push_back(sleep);
    // Made while the node sleeps on the folder: its notification ends the sleep.
    if (folder_sleeps.size() == 2) host.Replace(kFlagFile, "0"s);
  };
  RunWords({"/NODE:2", "/ERRORLEVEL"});
  EXPECT_EQ(host.files[kFlagFile], "01") << "answered in the new file";
  EXPECT_EQ(host.exit_status, 1) << "the key typed ahead ended the hold";
  // The first sleep on a watch only begins it; the second lasts until a
  // change, with no time of its own to look again.
  ASSERT_EQ(folder_sleeps.size(), 2u);
  for (const FakeHost::SleepCall& sleep : folder_sleeps) EXPECT_EQ(sleep.limit, kForever);
  EXPECT_EQ(ShownRow(host.shown, 23), "") << "blank once the file stands there";
}

TEST(ReplacedFlagFile, ARecordToBeWrittenWaitsForAFileAtThePathUntilTheLimit) {
  for (bool comes : {true, false}) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = "02";
    host.sleeps_pass_time = true;
    host.keyboard = "k";
    // Deleted right after the node read its request, before its answer.
    host.before_flag_access = [&](std::int64_t) {
      if (host.flag_reads == 0) host.Replace(kFlagFile, std::nullopt);
    };
    // Each sleep on the folder lasts until a file is made there, or the limit.
    host.on_sleep = [&](FakeHost::SleepCall) {
      if (comes) host.Replace(kFlagFile, "0"s);
    };
    RunWords({"/NODE:2", "/TIMEOUT:10", "/ERRORLEVEL"});
    if (comes) {
      EXPECT_EQ(host.files[kFlagFile], "01") << "answered in the new file";
      EXPECT_EQ(host.exit_status, 1) << "the key typed ahead ended the hold";
    } else {
      EXPECT_EQ(host.steady, 10s) << "no spin, no sleep past the limit";
      EXPECT_LE(host.sleeps.size(), 12u);
      EXPECT_EQ(ShownRow(host.shown, 12), std::string(31, ' ') + "Error number : 76");
      EXPECT_EQ(host.exit_status, 3);
      EXPECT_FALSE(host.files.contains(kFlagFile)) << "never made";
    }
    EXPECT_EQ(ShownRow(host.shown, 23).find("No flag file at its path"),
              comes ? std::string::npos : 19u);
  }
}

TEST(ReplacedFlagFile, OnAMountThePathIsLookedAtEveryThreeSeconds) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "00";
  host.remote_files = true;
  host.sleeps_pass_time = true;
  host.on_sleep = [&](FakeHost::SleepCall) {
    if (host.steady >= 30s) host.files[kFlagFile] = "02";
  };
  host.keyboard = "k";
  RunWords({"/NODE:2"});
  EXPECT_GT(host.flag_reads, 400) << "the record itself is looked at more often";
  EXPECT_GE(host.path_looks, 10);
  EXPECT_LE(host.path_looks, 11);
}

TEST(ReplacedFlagFile, OnAMountAFileGoneIsLookedForOnceASecond) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "00";
  host.remote_files = true;  // no folder there tells of a file made in it
  host.sleeps_pass_time = true;
  host.keyboard = "k";
  std::vector<FakeHost::SleepCall> gone_sleeps;
  host.on_sleep = [&](FakeHost::SleepCall sleep) {
    if (host.steady >= 5s && host.steady < 20s && host.files.contains(kFlagFile)) {
      host.Replace(kFlagFile, std::nullopt);
    } else if (host.steady >= 20s && !host.files.contains(kFlagFile)) {
      host.Replace(kFlagFile, "02");
    }
    if (ShownRow(host.shown, 23).find("No flag file at its path") != std::string::npos) {
      gone_sleeps.push_back(sleep);
    }
  };
  RunWords({"/NODE:2", "/ERRORLEVEL"});
  EXPECT_EQ(host.files[kFlagFile], "01") << "answered in the new file";
  EXPECT_EQ(host.exit_status, 1);
  ASSERT_GE(gone_sleeps.size(), 10u);
  for (const FakeHost::SleepCall& sleep : gone_sleeps) {
    EXPECT_EQ(sleep.limit, 1s);
    EXPECT_EQ(sleep.wake.watch, nullptr);
  }
}

TEST(ReplacedFlagFile, WhatCannotBeOpenedInItsPlaceIsRefusedAsAtTheStart) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "00";
  host.keyboard_ended = true;
  host.on_sleep = [&](FakeHost::SleepCall) {
    // A link or a FIFO put in the file's place: its opening is refused.
    host.Replace(kFlagFile, "");
    host.open_failure = 75;
  };
  RunWords({"/NODE:2"});
  EXPECT_EQ(ShownRow(host.shown, 12), std::string(31, ' ') + "Error number : 75");
}

}  // namespace
}  // namespace eventsync
