// The three modes through the fake host: a scripted controller or node on the
// other side of the flag file, a clock that runs, keys typed by the test.
#include "coordination/modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "coordination/flag_file.h"
#include "coordination/nodes.h"
#include "fake_host.h"
#include "platform/failure.h"
#include "platform/wait.h"

namespace eventsync {
namespace {

// Opens the fake's file `name` as the flag file is opened, into file slot 1.
void OpenIntoFileSlot1(FakeHost& host, const std::string& name) {
  FileHandle file = kNoFile;
  host.OpenShared(name, file, true);
  FillFileSlot1(file);
}

using namespace std::string_literals;

// Seconds since midnight of a running clock's last reading.
double Seconds(const TimeOfDay& t) {
  return ((t.hours * 60 + t.minutes) * 60 + t.seconds) + t.hundredths / 100.0;
}

TEST(NodeMode, DrawsTheNodeScreen) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "02";
  host.time = {9, 6, 0, 49};
  host.keyboard = "k";
  RunToEnd("/NODE:2");
  EXPECT_EQ(ShownRow(host.shown, 10), std::string(24, ' ') + "Node number ...... : 2");
  EXPECT_EQ(host.shown.At(10, 25).attribute, 0x0F);
  EXPECT_EQ(host.shown.At(10, 46).byte, '2');
  EXPECT_EQ(host.shown.At(10, 46).attribute, 0x07);
  EXPECT_EQ(ShownRow(host.shown, 11), std::string(24, ' ') + "Start time ....... : 09:06:00");
  EXPECT_EQ(host.shown.At(11, 46).attribute, 0x07);
  EXPECT_EQ(ShownRow(host.shown, 12), std::string(24, ' ') + "Current time ..... : 09:06:00");
  EXPECT_EQ(host.shown.At(12, 25).attribute, 0x0F);
  EXPECT_EQ(ShownRow(host.shown, 24), std::string(25, ' ') + "Press any key to force exit");
  EXPECT_EQ(host.shown.At(24, 26).attribute, 0x0C);
  EXPECT_EQ(host.files[kFlagFile], "01") << "acknowledged";
  EXPECT_EQ(host.shown.row, 22);
}

TEST(NodeMode, ARequestAlreadyStandingIsAcknowledgedAfterOneRead) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "x2";
  host.keyboard = "k";
  RunToEnd("/NODE:2");
  // One read in the wait, one at the start of the holding phase.
  EXPECT_EQ(host.flag_reads, 2);
  EXPECT_EQ(host.flag_writes, 1);
  EXPECT_EQ(host.files[kFlagFile], "x1");
}

TEST(NodeMode, WaitsThroughOtherValuesAndKeysUntilTheRequest) {
  FakeHost host;
  InstallExample(host);
  host.keyboard = "typed during the wait";
  int reads = 0;
  // The record is missing, then reads "1", "0", then the controller asks.
  host.before_flag_access = [&](std::int64_t offset) {
    EXPECT_EQ(offset, 1);
    ++reads;
    if (reads == 10) host.files[kFlagFile] = "01";
    if (reads == 20) host.files[kFlagFile] = "00";
    if (reads == 30) host.files[kFlagFile] = "02";
  };
  RunToEnd("/NODE:2");
  EXPECT_EQ(host.files[kFlagFile], "01");
  // Keys typed during the wait end the mode right after the acknowledgement:
  // the clock is drawn once and the first poll takes one key.
  EXPECT_EQ(reads, 30 + 1 + 1) << "the request, the acknowledgement, the first holding read";
  EXPECT_EQ(host.keyboard, "") << "read from the terminal";
  EXPECT_EQ(ShownRow(host.shown, 12).substr(45), "12:00:00");
}

TEST(NodeMode, AReleaseBeforeTheFirstHoldingReadEndsWithoutDrawingTheTime) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "02";
  host.keyboard = "k";
  int accesses = 0;
  host.before_flag_access = [&](std::int64_t) {
    if (++accesses == 3) host.files[kFlagFile] = "00";  // after the acknowledgement
  };
  RunToEnd("/NODE:2");
  EXPECT_EQ(ShownRow(host.shown, 12), std::string(24, ' ') + "Current time ..... :");
  EXPECT_EQ(host.keyboard, "k") << "queued keys stay queued";
  EXPECT_EQ(host.shown.row, 22);
}

TEST(NodeMode, AReleaseDuringASliceIsNoticedWhenTheSliceHasRunFiveSeconds) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "02";
  TimeOfDay last{};
  auto clock = RunningClock({12, 0, 0, 0});
  double released_at = -1, noticed_at = -1;
  host.clock = [&] {
    last = clock();
    if (released_at < 0 && Seconds(last) >= 12 * 3600 + 1) {
      host.files[kFlagFile] = "00";
      released_at = Seconds(last);
    }
    return last;
  };
  host.before_flag_access = [&](std::int64_t) {
    if (host.files[kFlagFile] == "00") noticed_at = Seconds(last);
  };
  RunToEnd("/NODE:2");
  EXPECT_EQ(host.files[kFlagFile], "00");
  EXPECT_GE(noticed_at - 12 * 3600, 5.0);
  EXPECT_LT(noticed_at - 12 * 3600, 5.1);
  EXPECT_EQ(host.flag_reads, 3) << "the wait, the first slice, the read after it";
  EXPECT_EQ(ShownRow(host.shown, 12).substr(45), "12:00:05");
}

TEST(Holding, ANewRequestWhileTheNodeHoldsIsAcknowledgedAgain) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "02";
  host.clock = RunningClock({12, 0, 0, 0});
  int reads = 0;
  host.before_flag_access = [&](std::int64_t) {
    // A read, the acknowledgement, then the slices' reads: the controller's
    // next event asks again before this node has seen the release, then
    // releases it; anything else keeps the hold as it is.
    if (host.flag_writes == 0) return;
    ++reads;
    if (reads == 2) host.files[kFlagFile] = "02";
    if (reads == 4) host.files[kFlagFile] = "0x";
    if (reads == 6) host.files[kFlagFile] = "00";
  };
  RunToEnd("/NODE:2");
  EXPECT_EQ(host.flag_writes, 2) << "the first answer and the second";
  EXPECT_EQ(host.files[kFlagFile], "00");
  EXPECT_EQ(reads, 6);
  EXPECT_EQ(host.shown.row, 22) << "released, through the normal end";
}

TEST(NodeMode, ASliceThatSpansMidnightStillEndsAfterFiveSeconds) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "02";
  host.clock = RunningClock({23, 59, 58, 0});
  int accesses = 0;
  host.before_flag_access = [&](std::int64_t) {
    // A read, the acknowledgement, a read, the slice, then the fourth access.
    if (++accesses == 4) host.files[kFlagFile] = "00";
  };
  RunToEnd("/NODE:2");
  EXPECT_EQ(accesses, 4) << "the slice ended across midnight";
  EXPECT_EQ(ShownRow(host.shown, 12).substr(45), "00:00:03");
}

TEST(NodeMode, TheCursorIsHiddenOnEveryPassOfASlice) {
  FakeHost host;
  host.files["flags"] = "01";
  OpenIntoFileSlot1(host, "flags");
  SetNodeNumber(2);
  host.before_flag_access = [&](std::int64_t) {
    if (host.flag_reads == 1) host.files["flags"] = "00";  // the read after the first slice
  };
  host.clock = RunningClock({12, 0, 0, 0});
  // Something shows the cursor while the node sleeps: the next pass must hide it
  // again before it draws the clock.
  host.on_sleep = [](FakeHost::SleepCall) { MoveCursor(1, 1, 1); };
  std::string last_clock;
  int clocks_drawn = 0, drawn_with_cursor = 0;
  host.on_show = [&](const Screen& screen) {
    const std::string clock = RowText(screen, 12).substr(45, 8);
    if (clock == last_clock) return;
    last_clock = clock;
    ++clocks_drawn;
    if (screen.cursor_visible) ++drawn_with_cursor;
  };
  Holding(46);
  EXPECT_GT(clocks_drawn, 4);
  EXPECT_EQ(drawn_with_cursor, 0);
}

TEST(NodeMode, NodeNumbersAsTheyAreWritten) {
  struct Case {
    std::string command_line;
    std::string shown;   // row 10 from column 45
    std::string record;  // the file after the run
    std::string row12;   // from column 25
  } cases[] = {
      {"/NODE:5", " 2", "21", "Current time ..... : 12:00:00"},
      {"/NODE:1.5", " 1.5", "21", "Current time ..... : 12:00:00"},
      {"/NODE:1", " 1", "12", "Current time ..... : 12:00:00"},  // record 1: hold never writes it
      {"/NODE:0", " 0", "22", "Error number : 63"},
      {"/NODE:0.5", " .5", "22", "Error number : 63"},
      {"/NODE:-1", "-1", "22", "Error number : 63"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = "22";
    host.keyboard = "k";
    RunToEnd(c.command_line);
    EXPECT_EQ(ShownRow(host.shown, 10).substr(44), c.shown) << c.command_line;
    EXPECT_EQ(host.files[kFlagFile], c.record) << c.command_line;
    EXPECT_NE(ShownRow(host.shown, 12).find(c.row12), std::string::npos) << c.command_line;
  }
}

TEST(HoldMode, WritesTheRequestAndWaitsForTheAcknowledgement) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "01";  // an acknowledgement left by an earlier run
  int reads = 0;
  host.before_flag_access = [&](std::int64_t offset) {
    EXPECT_EQ(offset, 1);
    ++reads;
    if (reads == 5) host.files[kFlagFile] = "00";     // sums to -1: no end
    if (reads == 10) host.files[kFlagFile] = "0\0"s;  // a zero byte: -1
    if (reads == 15) host.files[kFlagFile] = "01";    // the node answers
  };
  RunToEnd("/DOWN:2");
  EXPECT_EQ(reads, 15) << "the request overwrote the old acknowledgement";
  EXPECT_EQ(host.flag_writes, 1);
  EXPECT_EQ(ShownRow(host.shown, 12),
            std::string(19, ' ') + "Waiting for nodes 1 through 2 to respond");
  EXPECT_EQ(ShownRow(host.shown, 24), std::string(25, ' ') + "Press any key to force exit");
  EXPECT_EQ(host.shown.At(12, 20).attribute, 0x0C);
  EXPECT_EQ(host.shown.row, 22);
}

TEST(HoldMode, TheFirstMessageStandsWhileTheRequestIsWritten) {
  FakeHost host;
  InstallExample(host);
  host.keyboard = "k";  // typed before the wait: ends it in its first pass
  std::string row12_at_write;
  host.before_flag_access = [&](std::int64_t) {
    if (row12_at_write.empty()) row12_at_write = ShownRow(host.shown, 12);
  };
  RunToEnd("/DOWN:9");
  EXPECT_EQ(row12_at_write, std::string(21, ' ') + "Nodes 1 through 2 are set up to wait");
  EXPECT_EQ(host.files[kFlagFile],
            "\0"s
            "2")
      << "the node never answered";
  EXPECT_EQ(host.flag_reads, 1);
  EXPECT_EQ(host.keyboard, "");
}

TEST(HoldMode, ANodeNumberBelowTwoTouchesNoRecordAndEndsInTheFirstPass) {
  struct Case {
    std::string command_line;
    std::string first;
    std::string waiting;
  } cases[] = {
      {"/DOWN:1", "Nodes 1 through 1 are set up to wait",
       "Waiting for nodes 1 through 1 to respond"},
      {"/DOWN:-3", "Nodes 1 through-3 are set up to wait",
       "Waiting for nodes 1 through -3 to respond"},
      {"/DOWN:1.5", "Nodes 1 through 1.5 are set up to wait",
       "Waiting for nodes 1 through 1.5 to respond"},
      {"/DOWN:1.9999999", "Nodes 1 through 2 are set up to wait",
       "Waiting for nodes 1 through 2 to respond"},
      {"/DOWN:0", "Nodes 1 through 0 are set up to wait",
       "Waiting for nodes 1 through 0 to respond"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.keyboard = "ab";
    RunToEnd(c.command_line);
    EXPECT_EQ(host.flag_reads + host.flag_writes, 0) << c.command_line;
    EXPECT_TRUE(host.files.contains(kFlagFile)) << "created all the same";
    EXPECT_TRUE(std::any_of(host.screens.begin(), host.screens.end(),
                            [&](const Screen& screen) {
                              return RowText(screen, 12).find(c.first) != std::string::npos;
                            }))
        << c.command_line << ": " << c.first;
    EXPECT_NE(ShownRow(host.shown, 12).find(c.waiting), std::string::npos) << c.command_line;
    EXPECT_EQ(host.keyboard, "") << "read from the terminal";
    EXPECT_EQ(host.shown.row, 22);
  }
}

TEST(HoldMode, APercentSignInTheRecordFailsWith13) {
  FakeHost host;
  InstallExample(host);
  host.keyboard_ended = true;
  host.before_flag_access = [&](std::int64_t) {
    if (host.flag_writes == 1) host.files[kFlagFile] = "1%";
  };
  RunToEnd("/DOWN:2");
  EXPECT_EQ(ShownRow(host.shown, 12), std::string(31, ' ') + "Error number : 13");
}

TEST(HoldMode, AReadOnlyFlagFileFailsAtTheFirstRequestBeforeTheWaitingMessages) {
  FakeHost host;
  InstallExample(host);
  host.read_only = true;
  host.keyboard_ended = true;
  RunToEnd("/DOWN:2");
  EXPECT_EQ(ShownRow(host.shown, 12), std::string(31, ' ') + "Error number : 75");
  EXPECT_EQ(ShownRow(host.shown, 24), std::string(29, ' ') + "Press any key to exit");
}

// How each wait sleeps: after its first look, on what can change what it waits
// for; and never when what it waits for is there already.
TEST(Waits, SleepAfterTheFirstLookOnlyUntilWhatTheyWaitForCanHaveChanged) {
  struct Case {
    std::string name;
    std::string command_line;
    std::string flags;    // the flag file at the start
    int changed_at;       // the sleep after which the other side acts
    std::string changed;  // the flag file it leaves, "" for a key typed instead
    bool key;             // every sleep of the wait is to wake for a key
    bool file;            // and for a change of the flag file
  } cases[] = {
      {"waiting for the request", "/NODE:2", "01", 3, "02", false, true},
      {"waiting for the answer", "/DOWN:2", "00", 3, "01", true, true},
      {"a key ends the wait for the answer", "/DOWN:2", "00", 2, "", true, true},
      {"the trap's prompt", "/NODE:0", "", 2, "", true, false},
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = c.flags;
    std::vector<int> reads_before_sleep;
    int shows_after_sleep = 0;
    host.on_sleep = [&](FakeHost::SleepCall sleep) {
      EXPECT_EQ(sleep.wake.key, c.key) << c.name;
      EXPECT_EQ(sleep.wake.watch != nullptr, c.file) << c.name;
      EXPECT_EQ(sleep.limit, kForever) << c.name;
      reads_before_sleep.push_back(host.flag_reads);
      if (host.sleeps.size() == static_cast<std::size_t>(c.changed_at)) {
        if (c.changed.empty()) {
          host.keyboard = "k";
        } else {
          host.files[kFlagFile] = c.changed;
        }
      }
      shows_after_sleep = host.show_calls;
    };
    if (c.command_line == "/NODE:2") host.keyboard = "k";  // ends the holding that follows
    RunToEnd(c.command_line);
    ASSERT_EQ(host.sleeps.size(), static_cast<std::size_t>(c.changed_at)) << c.name;
    if (c.file) {
      // One read before the first sleep, and one after every sleep.
      for (int i = 0; i < c.changed_at; ++i) EXPECT_EQ(reads_before_sleep[i], i + 1) << c.name;
    }
    EXPECT_GT(host.show_calls, shows_after_sleep) << c.name << ": the terminal brought up to date";
    EXPECT_EQ(host.shown.row, c.command_line == "/NODE:0" ? 24 : 22) << c.name;
  }
}

TEST(Waits, WhatIsThereAlreadyEndsAWaitWithoutASleep) {
  struct Case {
    std::string command_line;
    std::string flags;
    std::string keyboard;
  } cases[] = {
      {"/NODE:2", "02", "k"},  // the request stands; the key typed ahead ends the holding
      {"/DOWN:2", "00", "k"},  // the key typed ahead ends the wait for the answer
      {"/DOWN:1", "", ""},     // no node to wait for
      {"/NODE:0", "", "k"},    // the key typed ahead ends the trap's prompt
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = c.flags;
    host.keyboard = c.keyboard;
    RunToEnd(c.command_line);
    EXPECT_TRUE(host.sleeps.empty()) << c.command_line;
    EXPECT_TRUE(host.restored) << c.command_line;
  }
}

TEST(Holding, SleepsUntilAKeyOrTheClocksNextChangeAndEndsTheSliceOnTime) {
  FakeHost host;
  host.files["flags"] = "01";
  OpenIntoFileSlot1(host, "flags");
  SetNodeNumber(2);
  // The clock stands still but for the sleeps, which last as long as asked.
  std::int64_t now = (12 * 3600LL) * 1'000'000 + 200'000;  // microseconds since midnight
  host.clock = [&] {
    return TimeOfDay{static_cast<int>(now / 3'600'000'000), static_cast<int>(now / 60'000'000 % 60),
                     static_cast<int>(now / 1'000'000 % 60), static_cast<int>(now / 10'000 % 100),
                     static_cast<int>(now % 10'000)};
  };
  host.on_sleep = [&](FakeHost::SleepCall sleep) {
    EXPECT_TRUE(sleep.wake.key);
    EXPECT_EQ(sleep.wake.watch, nullptr);
    now += std::chrono::duration_cast<std::chrono::microseconds>(sleep.limit).count();
  };
  host.before_flag_access = [&](std::int64_t) {
    if (host.flag_reads == 1) host.files["flags"] = "00";  // read after the first slice
  };
  Holding(46);
  // From 12:00:00.20: to each half second the clock text changes at, then to
  // the end of the slice at 12:00:05.20.
  std::vector<std::int64_t> wakes;
  std::int64_t at = (12 * 3600LL) * 1'000'000 + 200'000;
  for (const FakeHost::SleepCall& sleep : host.sleeps) {
    at += std::chrono::duration_cast<std::chrono::microseconds>(sleep.limit).count();
    wakes.push_back(at % 10'000'000);  // within the ten seconds from 12:00:00
  }
  EXPECT_EQ(wakes, (std::vector<std::int64_t>{500'000, 1'500'000, 2'500'000, 3'500'000, 4'500'000,
                                              5'200'000}));
  EXPECT_EQ(host.flag_reads, 2);
  EXPECT_EQ(RowText(host.shown, 12).substr(45, 8), "12:00:05");
}

TEST(AckTerm, IsTheRecordsNumberLessOne) {
  struct Case {
    std::string record;
    double term;
  } cases[] = {{"2", 1},  {"1", 0},  {"0", -1}, {"\0"s, -1}, {" ", -1}, {"A", -1},
               {"-", -1}, {".", -1}, {"&", -1}, {"5", 4},    {"9", 8}};
  for (const Case& c : cases) EXPECT_EQ(AckTerm(c.record), c.term) << int(c.record[0]);
  EXPECT_THROW(AckTerm("%"), Failure);
}

TEST(ReleaseMode, ClearsRecord2WhateverItHeldAndEndsAtOnce) {
  for (std::string before : {"12", "11", "1", ""}) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = before;
    RunToEnd("/UP:3");
    EXPECT_EQ(host.files[kFlagFile].substr(1), "0");
    EXPECT_EQ(host.flag_reads, 0);
    EXPECT_EQ(ShownRow(host.shown, 12),
              std::string(19, ' ') + "Nodes 1 through 2 are now cleared to run");
    EXPECT_EQ(host.shown.row, 22);
    EXPECT_EQ(host.keyboard_reads, 0) << "the keyboard is not polled";
  }
}

TEST(ReleaseMode, ANodeNumberBelowTwoWritesNothing) {
  struct Case {
    std::string command_line;
    std::string message;
  } cases[] = {
      {"/UP:1", "Nodes 1 through 1 are now cleared to run"},
      {"/UP:-3", "Nodes 1 through-3 are now cleared to run"},
      {"/UP:1.9999999", "Nodes 1 through 2 are now cleared to run"},
      {"/UP:x", "Nodes 1 through 0 are now cleared to run"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    RunToEnd(c.command_line);
    EXPECT_EQ(host.files[kFlagFile], "") << c.command_line;
    EXPECT_NE(ShownRow(host.shown, 12).find(c.message), std::string::npos) << c.command_line;
  }
}

TEST(ReleaseMode, AFullMediumFailsWith61AfterClosingTheFile) {
  FakeHost host;
  InstallExample(host);
  host.disk_full = true;
  host.keyboard_ended = true;
  RunToEnd("/UP:2");
  EXPECT_EQ(ShownRow(host.shown, 12), std::string(31, ' ') + "Error number : 61");
  EXPECT_EQ(host.closed.back(), kFlagFile);
}

// The write closes the file itself before it raises 61, not the error trap
// after it: the file is closed by the time the failure leaves the write.
TEST(WriteFlag, AFullMediumClosesTheFileBeforeTheFailureLeavesTheWrite) {
  FakeHost host;
  host.files["flags"] = "00";
  OpenIntoFileSlot1(host, "flags");
  host.disk_full = true;
  try {
    WriteFlag(2, FLAG_CLEARED);
    ADD_FAILURE() << "a full medium is a failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(Number(failure.code), 61);
  }
  EXPECT_EQ(FileSlot1(), kNoFile);
  EXPECT_EQ(host.closed, std::vector<std::string>{"flags"});
}

}  // namespace
}  // namespace eventsync
