// More than two nodes (/NODES:n) on the fake host: the records served, the
// end of the controller's wait, the row of nodes not yet answered, the one
// transfer that serves them all; and how often a wait looks at a flag file
// that nothing can tell it of.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "coordination/modes.h"
#include "fake_host.h"

namespace eventsync {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

TEST(Nodes, NodeNumbersUpToTheNumberOfNodesAreServed) {
  struct Case {
    std::vector<std::string> words;
    std::string records;  // before
    std::string after;
  } cases[] = {
      // Without /NODES: a higher number is taken as 2, as it always was.
      {{"/UP:4"}, "02222", "00222"},
      {{"/UP:4", "/NODES:4"}, "02222", "00002"},
      {{"/UP:9", "/NODES:4"}, "02222", "00002"},
      {{"/NODE:3", "/NODES:4"}, "0222", "0212"},
      {{"/NODE:3"}, "0222", "0122"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = c.records;
    host.keyboard = "k";  // a node holds until a key
    RunWords(c.words);
    EXPECT_EQ(host.files[kFlagFile], c.after) << c.words.front();
  }
}

TEST(Nodes, TheControllerWaitsUntilEveryNodeHasAnswered) {
  FakeHost host;
  InstallExample(host);
  // The nodes answer one by one; on the way a "0" in one record and a "2"
  // in another would cancel out in a sum of each record less one.
  const std::vector<std::string> answers = {
      "\0"
      "2221"s,
      "\0"
      "1021"s,
      "\0"
      "1201"s,
      "\0"
      "1121"s,
      "\0"
      "1111"s};
  std::size_t step = 0;
  std::vector<std::string> rows14;
  host.on_sleep = [&](FakeHost::SleepCall) {
    rows14.push_back(TrimmedRow(host.shown, 14));
    ASSERT_LT(step, answers.size()) << "the wait went on after every node answered";
    host.files[kFlagFile] = answers[step++];
  };
  RunWords({"/DOWN:5", "/NODES:5", "/ERRORLEVEL"});
  EXPECT_EQ(step, answers.size()) << "ended only once every node had answered";
  EXPECT_EQ(host.exit_status, 0);
  const std::vector<std::string> expected = {
      "Waiting for 4 of 4: 2 3 4 5", "Waiting for 3 of 4: 2 3 4", "Waiting for 2 of 4: 3 4",
      "Waiting for 2 of 4: 3 4",     "Waiting for 1 of 4: 4",
  };
  EXPECT_EQ(rows14, expected);
  EXPECT_EQ(TrimmedRow(host.shown, 14), "Every node has answered");
  EXPECT_EQ(host.shown.At(14, 28).attribute, 0x0C);
  EXPECT_EQ(TrimmedRow(host.shown, 12), "Waiting for nodes 1 through 5 to respond");
}

TEST(Nodes, WithoutMoreNodesTheControllersScreenIsAsEver) {
  FakeHost host;
  InstallExample(host);
  host.on_sleep = [&](FakeHost::SleepCall) { host.files[kFlagFile] = "01"; };
  RunWords({"/DOWN:2", "/NODES:2"});
  EXPECT_EQ(TrimmedRow(host.shown, 14), "");
  EXPECT_EQ(host.files[kFlagFile], "01");
}

// What the log tells of the flag file's writes, their time stamps and mode
// taken off: "records 2 to 5: wrote "2"".
std::vector<std::string> LoggedWrites(FakeHost& host) {
  std::vector<std::string> writes;
  const std::string& log = host.files["event.log"];
  for (std::size_t start = 0, end; start < log.size(); start = end + 1) {
    end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    if (line.find(": wrote ") != std::string::npos) {
      writes.push_back(line.substr(line.find(" record") + 1));
    }
  }
  return writes;
}

TEST(ManyNodes, TheRequestsAndTheReleasesAreOneWriteAndEachPassOfTheWaitOneRead) {
  {
    FakeHost host;
    InstallExample(host);
    // Record 1 and the bytes past the last record are another's.
    host.files[kFlagFile] = "X0000YZ";
    int sleeps = 0;
    host.on_sleep = [&](FakeHost::SleepCall) {
      if (++sleeps == 3) host.files[kFlagFile] = "X1111YZ";
    };
    RunWords({"/DOWN:5", "/NODES:5", "/LOG:event.log"});
    EXPECT_EQ(host.flag_writes, 1);
    EXPECT_EQ(host.flag_reads, sleeps + 1) << "one read a pass";
    EXPECT_EQ(LoggedWrites(host), std::vector<std::string>{"records 2 to 5: wrote \"2\""});
    EXPECT_EQ(host.files[kFlagFile], "X1111YZ");
  }
  struct Case {
    std::string before;
    std::string after;
  } releases[] = {
      {"X1211YZ", "X0000YZ"},
      {"X", "X0000"},  // a shorter file grows, and nothing is written into record 1
  };
  for (const Case& c : releases) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = c.before;
    RunWords({"/UP:5", "/NODES:5", "/LOG:event.log"});
    EXPECT_EQ(host.flag_writes, 1);
    EXPECT_EQ(host.flag_reads, 0);
    EXPECT_EQ(LoggedWrites(host), std::vector<std::string>{"records 2 to 5: wrote \"0\""});
    EXPECT_EQ(host.files[kFlagFile], c.after);
  }
}

TEST(ManyNodes, TheNodeLoopsCountIsTheRangeWrittenAndRecord1IsNeverTouched) {
  struct Case {
    std::vector<std::string> words;
    std::string after;  // of "X" followed by nine "1"
    int writes;
  } cases[] = {
      {{"/UP:5.5", "/NODES:9"}, "X00001111Z", 1},
      {{"/UP:1", "/NODES:9"}, "X111111111", 0},
      {{"/UP:0", "/NODES:9"}, "X111111111", 0},
      {{"/UP:9", "/NODES:9"}, "X000000001", 1},  // the tenth byte is past the last node
  };
  for (Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = "X111111111";
    if (c.after.back() == 'Z') host.files[kFlagFile].back() = 'Z';
    host.before_flag_access = [](std::int64_t offset) { EXPECT_GE(offset, 1); };
    RunWords(c.words);
    EXPECT_EQ(host.files[kFlagFile], c.after) << c.words.front();
    EXPECT_EQ(host.flag_writes, c.writes) << c.words.front();
  }
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "";
  RunWords({"/UP:999", "/NODES:999"});
  EXPECT_EQ(host.flag_writes, 1);
  EXPECT_EQ(host.files[kFlagFile], "\0"s + std::string(998, '0'));
}

TEST(ManyNodes, AFullMediumFailsTheRangeWithTheFileClosed) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "00000";
  host.disk_full = true;
  host.keyboard_ended = true;
  RunWords({"/DOWN:5", "/NODES:5", "/LOG:event.log"});
  EXPECT_EQ(ShownRow(host.shown, 12), std::string(31, ' ') + "Error number : 61");
  EXPECT_TRUE(host.files["event.log"].find("error 61 (Disk full) writing records 2 to 5 of") !=
              std::string::npos)
      << host.files["event.log"];
  EXPECT_EQ(host.closed.size(), 2u) << "PCBOARD.DAT, then the flag file before the trap";
}

TEST(ManyNodes, AReadOfAReplacedFileThatFailsAsksNobodyAgain) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "";
  int sleeps = 0;
  bool fail_next_read = false;
  host.on_sleep = [&](FakeHost::SleepCall) {
    host.steady += 300ms;  // past each retry's interval, far from the limit
    ++sleeps;
    if (sleeps == 1) {
      // Every node has answered in a new file, which opens, and whose first
      // read fails.
      host.Replace(kFlagFile, "01111"s);
      fail_next_read = true;
    } else {
      host.transfer_failure.reset();
    }
  };
  host.before_flag_access = [&](std::int64_t) {
    if (std::exchange(fail_next_read, false)) host.transfer_failure = 57;
  };
  RunWords({"/DOWN:5", "/NODES:5", "/TIMEOUT:20", "/ERRORLEVEL", "/LOG:event.log"});
  EXPECT_EQ(host.exit_status, 0) << LastLogLine(host);
  EXPECT_EQ(LoggedWrites(host), std::vector<std::string>{"records 2 to 5: wrote \"2\""});
  EXPECT_EQ(host.files[kFlagFile], "01111");
}

TEST(ManyNodes, InAFileThatTookTheOldOnesPlaceTheUnansweredAreAskedAgainEachRunInOneWrite) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "";
  std::vector<std::string> seen;  // the file at each sleep after the first
  host.on_sleep = [&](FakeHost::SleepCall) {
    if (!seen.empty() && seen.back() == "012212") host.files[kFlagFile] = "011111";
    if (seen.empty()) {
      // Nodes 2 and 5 have answered in the new file; 3 and 4 hold no request,
      // and the file ends before record 6.
      host.Replace(kFlagFile, "01001");
    }
    seen.push_back(host.files[kFlagFile]);
  };
  RunWords({"/DOWN:6", "/NODES:6", "/ERRORLEVEL", "/LOG:event.log"});
  EXPECT_EQ(host.exit_status, 0);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[1], "012212") << "the answers given are kept";
  const std::vector<std::string> expected = {
      "records 2 to 6: wrote \"2\"",
      "records 3 to 4: wrote \"2\"",
      "record 6: wrote \"2\"",
  };
  EXPECT_EQ(LoggedWrites(host), expected);
  EXPECT_EQ(host.flag_reads, static_cast<int>(seen.size()) + 1) << "one read a pass";
}

TEST(UnansweredText, NamesAsManyNodesAsTheRowHolds) {
  std::vector<std::int32_t> many;
  for (std::int32_t node = 2; node <= 999; ++node) many.push_back(node);
  struct Case {
    std::vector<std::int32_t> waiting;
    std::size_t of;
    std::string text;
  } cases[] = {
      {{3, 5, 8}, 7, "Waiting for 3 of 7: 3 5 8"},
      {{2}, 1, "Waiting for 1 of 1: 2"},
      {{}, 6, "Every node has answered"},
      {many, 998, "Waiting for 998 of 998: 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 ..."},
  };
  for (const Case& c : cases) {
    const std::string text = UnansweredText(c.waiting, c.of);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), 78u);
  }
}

TEST(LookInterval, WhereOnlyLookingCanTellAWaitLooksSoonAfterAWriteAndSeldomLater) {
  FakeHost host;
  InstallExample(host);
  host.remote_files = true;
  host.sleeps_pass_time = true;
  host.files[kFlagFile] = "00";
  host.on_sleep = [&](FakeHost::SleepCall) {
    if (host.steady >= 120s) host.files[kFlagFile] = "02";
  };
  host.keyboard = "k";
  RunWords({"/NODE:2"});
  // The node's wait for its request: every sleep a sixteenth of the time since
  // the flag file was opened, from 2 ms to 60 ms.
  std::vector<std::chrono::nanoseconds> limits;
  for (const FakeHost::SleepCall& sleep : host.sleeps) limits.push_back(sleep.limit);
  ASSERT_GT(limits.size(), 100u);
  EXPECT_EQ(limits.front(), 2ms);
  std::chrono::nanoseconds slept{0};
  int looks_after_a_second = 0;
  for (std::chrono::nanoseconds limit : limits) {
    EXPECT_GE(limit, 2ms);
    EXPECT_LE(limit, 60ms);
    EXPECT_LE(limit, std::max<std::chrono::nanoseconds>(2ms, slept / 16 + 1ns));
    if (slept >= 1s && slept < 120s) ++looks_after_a_second;
    slept += limit;
  }
  EXPECT_LE(looks_after_a_second, 17 * 119) << "fewer than twenty looks a second";
  EXPECT_EQ(host.files[kFlagFile], "01");
}

}  // namespace
}  // namespace eventsync
