// Unattended events on the fake host: the option words, the time limit inside
// each wait, the exit status, the outage of a flag file ridden out, the log,
// and the watchdog that ends a run whose file-system call never comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console/time_limit.h"
#include "coordination/event_log.h"
#include "fake_host.h"
#include "frame/options.h"
#include "frame/usage.h"

namespace eventsync {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The first line of a run on the fake host, up to `rest`: the program, its
// version, the host, the user and the process.
std::string Start(const std::string& rest) {
  std::string_view version = VersionText();
  version.remove_suffix(1);  // its line end
  return "start: " + std::string(version) + " on nodehost, user bbs, process 4242; " + rest;
}

// What each line of the fake log tells after its time stamp (24 characters).
std::vector<std::string> LogSteps(FakeHost& host) {
  // A stamp such as "2026-12-24 08:20:42.123 " takes 10 + 1 + 12 + 1 = 24 characters. A shorter
  // line would make substr throw, so a log with unstamped lines in it has to be read with
  // LogLines.
  std::vector<std::string> steps;
  for (const std::string& line : LogLines(host)) steps.push_back(line.substr(24));
  return steps;
}

TEST(TakeOptions, TakesTheOptionWordsOutBeforeTheModeIsLookedFor) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> left;
    std::optional<long> seconds;
    bool errorlevel;
    std::string log;
    std::string refusal;
  } cases[] = {
      {{"/TIMEOUT:60", "/DOWN:2"}, {"/DOWN:2"}, 60, false, "", ""},
      {{"/timeout:604800", "/ErrorLevel"}, {}, 604800, true, "", ""},
      // A path that holds a mode's text is no mode: it is taken out first.
      {{"/LOG:/srv/log/node:1.log", "/UP:2"}, {"/UP:2"}, {}, false, "/srv/log/node:1.log", ""},
      {{"/log:C:\\PCB\\Event.LOG"}, {}, {}, false, "C:\\PCB\\Event.LOG", ""},
      // Only whole words are options; the rest is left, and what only
      // looks like one is refused, the first named.
      {{"/LOGS:x", "/TIMEOUTS", "x/TIMEOUT:5", "/NODE:2"},
       {"/LOGS:x", "/TIMEOUTS", "x/TIMEOUT:5", "/NODE:2"},
       {},
       false,
       "",
       "/LOGS:x: did you mean /LOG:?"},
      // Malformed values: taken out, not in force, the first one named.
      {{"/TIMEOUT:abc"},
       {},
       {},
       false,
       "",
       "/TIMEOUT: needs a whole number of seconds, 1 to 604800"},
      {{"/TIMEOUT:0"}, {}, {}, false, "", "/TIMEOUT: needs a whole number of seconds, 1 to 604800"},
      {{"/TIMEOUT:604801"},
       {},
       {},
       false,
       "",
       "/TIMEOUT: needs a whole number of seconds, 1 to 604800"},
      {{"/TIMEOUT:+5"},
       {},
       {},
       false,
       "",
       "/TIMEOUT: needs a whole number of seconds, 1 to 604800"},
      {{"/LOG:", "/TIMEOUT:x"}, {}, {}, false, "", "/LOG: needs the path of a log file"},
      // A file with such a name would be made, and listed raw wherever it is.
      {{"/LOG:event\x1b[2J.log"},
       {},
       {},
       false,
       "",
       "/LOG: needs a path without control characters"},
      {{"/LOG:-"}, {}, {}, false, "-", ""},
      {{"/NODES:1"}, {}, {}, false, "", "/NODES: needs a whole number of nodes, 2 to 999"},
      // An option's name with its colon missing or added is none either.
      {{"/UP:2", "/TIMEOUT", "/LOG", "/NODES", "/ERRORLEVEL:1"},
       {"/UP:2", "/TIMEOUT", "/LOG", "/NODES", "/ERRORLEVEL:1"},
       {},
       false,
       "",
       "/TIMEOUT: needs its colon, as in /TIMEOUT:600"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    const std::vector<std::string> left = TakeOptions(c.words);
    const std::string first = c.words.front();
    EXPECT_EQ(left, c.left) << first;
    const std::optional<std::chrono::seconds> time_limit = TimeLimit();
    EXPECT_EQ(time_limit ? std::optional<long>(time_limit->count()) : std::nullopt, c.seconds)
        << first;
    EXPECT_EQ(Options().errorlevel, c.errorlevel) << first;
    EXPECT_EQ(LogPath(), c.log) << first;
    EXPECT_EQ(Options().refusals.empty() ? "" : RefusalText(Options().refusals.front()), c.refusal)
        << first;
  }
}

TEST(TakeOptions, AMalformedValueIsRefusedBeforeAnyFileIsOpened) {
  for (bool errorlevel : {false, true}) {
    FakeHost host;
    InstallExample(host);
    host.keyboard = "x";
    std::vector<std::string> words = {"/DOWN:2", "/TIMEOUT:0"};
    if (errorlevel) words.push_back("/ERRORLEVEL");
    RunWords(words);
    EXPECT_EQ(ShownRow(host.shown, 1).find("Event monitoring"), 21u) << "the banner stands";
    const std::string refusal = "/TIMEOUT: needs a whole number of seconds, 1 to 604800";
    EXPECT_EQ(ColumnOf(host.shown, 12, refusal), 13);
    EXPECT_EQ(ShownRow(host.shown, 24), std::string(29, ' ') + "Press any key to exit");
    EXPECT_TRUE(host.open_names.empty()) << "neither PCBOARD.DAT nor the flag file";
    EXPECT_EQ(host.exit_status, 3) << "a refused line fails, with /ERRORLEVEL or without";
  }
}

// Which word of a command line a run refuses first, and why; "" where it
// takes the line. A line with one of the options beyond the mode takes only
// those, one mode word and its number; any other line is the modes' own, but
// for near misses of the options' names.
TEST(TakeOptions, RefusesNearMissesAndOnAStrictLineEveryStrayWord) {
  struct Case {
    std::vector<std::string> words;
    std::string refused;
  } cases[] = {
      // Lines of the modes alone, as they always were.
      {{"/DOWN:2"}, ""},
      {{"/down:2", "/UP:2"}, ""},
      {{"X/UP:2"}, ""},
      {{"/NODE"}, ""},
      {{"/NODE2"}, ""},
      {{"/down"}, ""},
      {{"/UPS:2"}, ""},  // UP is too short to have near misses
      {{"/NODE", ":2", "junk"}, ""},
      // Near misses, on any line.
      {{"/DWON:2"}, "/DWON:2: did you mean /DOWN:?"},
      {{"/NOD:2"}, "/NOD:2: did you mean /NODE:?"},
      {{"/DOWN:2", "/TIMOUT:600"}, "/TIMOUT:600: did you mean /TIMEOUT:?"},
      {{"/DOWN:2", "/TIMEOUT", "600"}, "/TIMEOUT: needs its colon, as in /TIMEOUT:600"},
      {{"/DOWN:2", "/TIMEOUT=600"}, "/TIMEOUT=600: needs its colon, as in /TIMEOUT:600"},
      {{"/UP:2", "-timeout:60"}, "-timeout:60: did you mean /TIMEOUT:?"},
      {{"/UP:2", "--NODES:4"}, "--NODES:4: did you mean /NODES:?"},
      {{"/UP:2", "/ERRORLEVEL2"}, "/ERRORLEVEL2: did you mean /ERRORLEVEL?"},
      {{"/UP:2", "/ERRORLEVEL\r"}, "/ERRORLEVEL\\x0D: did you mean /ERRORLEVEL?"},
      {{"/DOWN:2", "-errorlvel"}, "-errorlvel: did you mean /ERRORLEVEL?"},
      {{"/DOWN:2", "--ERORRLEVL"}, "--ERORRLEVL: did you mean /ERRORLEVEL?"},
      {{"/CHEK"}, "/CHEK: did you mean /CHECK?"},
      {{"/CHECK:"}, "/CHECK:: is written without a colon: /CHECK"},
      {{"/LGO:x.log", "/UP:2"}, "/LGO:x.log: did you mean /LOG:?"},
      {{"/NODE:2", "/NODSE:4"}, "/NODSE:4: did you mean /NODES:?"},
      {{"/DWON:2", "/TIMEOUT:600", "/ERRORLEVEL"}, "/DWON:2: did you mean /DOWN:?"},
      // An option's text inside a word, on any line.
      {{"/DOWN:2/TIMEOUT:600"}, "/DOWN:2/TIMEOUT:600: /TIMEOUT: must be a word of its own"},
      {{"/DOWN:2 /TIMEOUT:600"}, "/DOWN:2 /TIMEOUT:600: /TIMEOUT: must be a word of its own"},
      // Strict lines.
      {{"/UP:2", "/TIMEOUT:60"}, ""},
      {{"/UP:", "2", "/TIMEOUT:60"}, ""},
      {{"/up:", "&H2", "/LOG:x"}, ""},
      {{"/TIMEOUT:60", "/UP:", "2", "3"}, "3: not an option of eventsync (see eventsync --help)"},
      {{"/UP:2", "2", "/TIMEOUT:60"}, "2: not an option of eventsync (see eventsync --help)"},
      {{"/DOWN:2", "/UP:2", "/ERRORLEVEL"},
       "/UP:2: a second mode option: give one of /NODE:, /DOWN: and /UP:"},
      {{"X/UP:2", "/ERRORLEVEL"}, "X/UP:2: a mode option must begin its word"},
      {{"/UP:2/NODE:1", "/TIMEOUT:3"},
       "/UP:2/NODE:1: a second mode option: give one of /NODE:, /DOWN: and /UP:"},
      {{"/UP:", "/LOG:x", "2"}, "2: not an option of eventsync (see eventsync --help)"},
      {{"/UP:2", "", "/ERRORLEVEL"}, "\"\": not an option of eventsync (see eventsync --help)"},
      {{"/NODE", "/NODES:4"}, "/NODE: not an option of eventsync (see eventsync --help)"},
      {{"/CHECK", "junk"}, "junk: not an option of eventsync (see eventsync --help)"},
      // The help words make no line strict.
      {{"--help", "/UP:2", "junk"}, ""},
  };
  for (const Case& c : cases) {
    FakeHost host;
    TakeOptions(c.words);
    const std::vector<Refusal>& refusals = Options().refusals;
    EXPECT_EQ(refusals.empty() ? "" : RefusalText(refusals.front()), c.refused) << c.words.front();
  }
}

// Row 12 names the refused word and what it resembles, its control
// characters shown and the word shortened to fit; the log tells the same,
// and the status is 3.
TEST(TakeOptions, ARefusedWordIsNamedOnRow12AndInTheLog) {
  FakeHost host;
  InstallExample(host);
  host.keyboard = "x";
  RunWords({"/DOWN:2", "/LOG:event.log", "/TIMOUT:600\x1b" + std::string(100, 'x')});
  const std::string shown = TrimmedRow(host.shown, 12);
  EXPECT_EQ(shown.size(), 78u);
  EXPECT_TRUE(
      shown.starts_with("/TIMOUT:600\\x1B"
                        "xxxxx"))
      << shown;
  EXPECT_TRUE(shown.ends_with("...: did you mean /TIMEOUT:?")) << shown;
  EXPECT_EQ(host.exit_status, 3);
  EXPECT_TRUE(host.open_names.empty()) << "neither PCBOARD.DAT nor the flag file";
  const std::vector<std::string> steps = LogSteps(host);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1], "- end: error 2 (Syntax error) reading the command line: " + shown);
}

// A run whose waits would go on for ever, ended by /TIMEOUT:5 as a key would
// end them; every sleep lasts as long as it asks.
struct LimitCase {
  const char* what;
  std::vector<std::string> words;
  // When false, neither the example configuration nor a flag file is set up, which sends the run
  // into the error trap.
  bool installed;
  std::string records;  // the flag file at the start
  // Each record is one byte and they count from 1, so "01" is record 1 holding 0 and record 2
  // holding 1. A node stopped while holding leaves its acknowledgement there.
  std::string records_after;
  std::uint8_t prompt_attribute;  // of row 24, which now says so
  int exit_status;
};

// The limit gives status 2 in the three waits of the event. In the trap's prompt it gives 3,
// because the failure that led there still decides the status.
TEST(TimeLimit, EndsEachWaitAsAKeyWouldAtTheLimit) {
  // The zero byte and the "2" are written as two literals because "\02" would be read as one octal
  // escape. Adjoining literals are joined before the suffix s applies, so the string keeps both
  // bytes, the zero included.
  const LimitCase cases[] = {
      {"a node waiting for its request", {"/NODE:2"}, true, "00", "00", 0x0C, 2},
      {"a node holding", {"/NODE:2"}, true, "02", "01", 0x0C, 2},
      {"a controller waiting for the answer",
       {"/DOWN:2"},
       true,
       "",
       "\0"
       "2"s,
       0x0C,
       2},
      {"the error trap's prompt", {"/DOWN:2"}, false, "", "", 0x8F, 3},
  };
  for (const LimitCase& c : cases) {
    FakeHost host;
    if (c.installed) {
      InstallExample(host);
      host.files[kFlagFile] = c.records;
    }
    host.sleeps_pass_time = true;
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"/TIMEOUT:5", "/ERRORLEVEL"});
    RunWords(words);
    // Time moves here only through the sleeps. A last sleep not shortened to the time left would
    // carry the clock past 5 s, and a wait given up early would leave it below.
    EXPECT_EQ(host.steady, 5s) << c.what << ": no sleep goes past the limit";
    EXPECT_EQ(ShownRow(host.shown, 24), std::string(30, ' ') + "Time limit reached") << c.what;
    EXPECT_EQ(host.shown.At(24, 31).attribute, c.prompt_attribute) << c.what;
    if (c.installed) {
      EXPECT_EQ(host.files[kFlagFile], c.records_after) << c.what;
    }
    EXPECT_EQ(host.exit_status, c.exit_status) << c.what;
    EXPECT_TRUE(host.restored) << c.what;
  }
}

TEST(TimeLimit, WithoutOneAWaitHasNoEndButItsOwn) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "00";
  host.sleeps_pass_time = true;
  host.on_sleep = [&](FakeHost::SleepCall call) {
    // With no /TIMEOUT there is no deadline to hand down, and each sleep must be told so.
    EXPECT_EQ(call.limit, kForever);
    if (host.sleeps.size() == 3) host.files[kFlagFile] = "02";
  };
  // The key is there from the start, but the wait for the request leaves it alone. It is taken in
  // the hold, after the acknowledgement has been written, which is why the file ends as "01" and
  // the status is 1.
  host.keyboard = "k";
  RunWords({"/NODE:2", "/ERRORLEVEL"});
  EXPECT_EQ(host.files[kFlagFile], "01");
  EXPECT_EQ(host.exit_status, 1) << "the key ended the hold";
}

TEST(ExitStatus, TellsTheBatchHowTheRunEnded) {
  struct Case {
    const char* what;
    std::string mode;
    std::string records;  // the flag file at the start; no PCBOARD.DAT when "-"
    std::string keys;
    int status;
  } cases[] = {
      {"a node released", "/NODE:2", "02", "", 0},
      {"a controller answered", "/DOWN:2", "", "", 0},
      {"a release", "/UP:2", "01", "", 0},
      {"no mode", "", "", "", 0},
      {"a key ends the hold", "/NODE:2", "02", "k", 1},
      {"a key ends the controller's wait", "/DOWN:2", "", "k", 1},
      {"PCBOARD.DAT missing", "/UP:2", "-", "k", 3},
      {"an overflow", "/DOWN:1E39", "", "k", 3},
  };
  // The same cases run without /ERRORLEVEL as well, where each of them, failures included, must
  // end with 0.
  for (bool errorlevel : {true, false}) {
    for (const Case& c : cases) {
      FakeHost host;
      if (c.records != "-") {
        InstallExample(host);
        host.files[kFlagFile] = c.records;
      }
      host.keyboard = c.keys;
      // The other side answers each write: a node its request, the controller
      // the acknowledgement with the release.
      host.before_flag_access = [&](std::int64_t) {
        // Only the cases without keys get an answer; in the others the key has to be what ends the
        // wait. One write means that the run has made its own entry, so the node's "01" becomes
        // "00", its release.
        if (c.keys.empty() && host.flag_writes == 1 && c.mode == "/NODE:2") {
          host.files[kFlagFile] = "00";
        }
        // The controller's request for node 2 becomes "01", the acknowledgement it waits for. The
        // release and the run without a mode have no branch here, as they end without the other
        // side.
        if (c.keys.empty() && host.flag_writes == 1 && c.mode == "/DOWN:2") {
          host.files[kFlagFile] = "01";
        }
      };
      std::vector<std::string> words;
      if (!c.mode.empty()) words.push_back(c.mode);
      if (errorlevel) words.push_back("/ERRORLEVEL");
      RunWords(words);
      EXPECT_EQ(host.exit_status, errorlevel ? c.status : 0) << c.what;
    }
  }
}

// An outage of the flag file: every transfer, and every opening, fails with 57
// from the flag file's access number `begins` (counted from 0) on, for three
// sleeps. The other side of the event answers once the file does.
struct OutageCase {
  const char* what;
  std::string mode;
  std::string records;
  // For a node that starts on "02", access 0 reads the request, access 1 writes the
  // acknowledgement and access 2 is the first look while holding. The number thus picks the step
  // that the outage hits.
  int begins;
  std::string records_after;
};

TEST(Outage, WithATimeLimitEachWaitRidesOutAFailureThatMayPass) {
  const OutageCase cases[] = {
      {"a node waiting for its request", "/NODE:2", "00", 0, "00"},
      {"the node's acknowledgement", "/NODE:2", "02", 1, "00"},
      {"a node holding", "/NODE:2", "02", 2, "00"},
      {"the controller's request", "/DOWN:2", "", 0,
       "\0"
       "1"s},
      {"the controller waiting", "/DOWN:2", "", 1,
       "\0"
       "1"s},
      {"the release", "/UP:2", "01", 0, "00"},
  };
  for (const OutageCase& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = c.records;
    host.clock = RunningClock({12, 0, 0, 0});
    host.sleeps_pass_time = true;  // the file is tried again once a retry interval
    int accesses = 0;
    int outage_sleeps = 0;
    std::vector<std::string> row23;
    host.before_flag_access = [&](std::int64_t) {
      // The count passes this value once, so the failure is set a single time and then stands
      // until the third sleep takes it away.
      if (accesses++ == c.begins) host.transfer_failure = 57;
      // The other side keeps still until the outage has lasted its three sleeps; an earlier answer
      // could end the run before the retries were seen.
      if (outage_sleeps < 3) return;
      std::string& records = host.files[kFlagFile];
      // The number of writes tells the two meanings of "00" apart. Before the node has written, it
      // means that no request has come and one is made; afterwards it is the release and must be
      // left alone.
      if (c.mode == "/NODE:2" && host.flag_writes == 0 && records == "00") records = "02";
      if (c.mode == "/NODE:2" && host.flag_writes == 1 && records == "01") records = "00";
      if (c.mode == "/DOWN:2" && records.size() == 2 && records[1] == '2') records[1] = '1';
    };
    host.on_sleep = [&](FakeHost::SleepCall) {
      // The row is taken before the failure can be cleared below, so the first entry shows the
      // screen as it stood in the first sleep of the run. That sleep must already belong to the
      // outage in every case.
      row23.push_back(ShownRow(host.shown, 23));
      if (host.transfer_failure && ++outage_sleeps == 3) host.transfer_failure.reset();
    };
    RunWords({c.mode, "/TIMEOUT:60", "/ERRORLEVEL", "/LOG:event.log"});
    EXPECT_EQ(outage_sleeps, 3) << c.what;
    // The whole screen is gathered only to be printed with a wrong exit status, since an error
    // number on it tells why the run stopped.
    std::string screen;
    for (int row = 1; row <= kRows; ++row) screen += ShownRow(host.shown, row) + "\n";
    EXPECT_EQ(host.exit_status, 0) << c.what << ":\n" << screen;
    EXPECT_EQ(host.files[kFlagFile], c.records_after) << c.what;
    ASSERT_FALSE(row23.empty()) << c.what;
    EXPECT_EQ(row23.front(), std::string(25, ' ') + "Error number : 57, retrying") << c.what;
    EXPECT_EQ(ShownRow(host.shown, 23), "") << c.what << ": blank once the file answers";
    // One opening belongs to the start, so a second one shows that the file was opened anew after
    // the failure.
    EXPECT_GE(std::count(host.open_names.begin(), host.open_names.end(), kFlagFile), 2)
        << c.what << ": opened again";
    const std::string log = host.files["event.log"];
    EXPECT_NE(log.find("error 57 (Device I/O error), retrying"), std::string::npos) << log;
    EXPECT_NE(log.find("the flag file answers again"), std::string::npos) << log;
  }
}

TEST(Outage, AtTheStartIsRiddenOutTooAndAMissingFileIsMadeOnceTheDiskAnswers) {
  // Records 1 and 2 of a file made at the start.
  const std::string released{'\0', '0'};
  const std::string answered{'\0', '1'};
  struct Case {
    const char* what;
    std::string mode;
    int failure;
    bool remote;  // the flag file lies on a network or FUSE mount
    int status;   // with /ERRORLEVEL
    std::string records_after;
  } cases[] = {
      {"a release on a mount that does not answer", "/UP:2", 57, false, 0, released},
      {"a controller", "/DOWN:2", 57, false, 0, answered},
      {"a node", "/NODE:2", 57, false, 0, released},
      {"a drive not ready", "/UP:2", 71, false, 0, released},
      {"a write fault", "/UP:2", 25, false, 0, released},
      {"no such device on a network mount", "/UP:2", 68, true, 0, released},
      // A drive letter that is wrong, a folder that is missing: they stay so.
      {"no such drive on a local disk", "/UP:2", 68, false, 3, ""},
      {"a folder that does not exist", "/UP:2", 76, false, 3, ""},
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.keyboard_ended = true;
    host.sleeps_pass_time = true;
    host.remote_files = c.remote;
    host.transfer_failure = c.failure;  // from the first opening on
    int outage_sleeps = 0;
    host.on_sleep = [&](FakeHost::SleepCall) {
      if (host.transfer_failure && ++outage_sleeps == 3) host.transfer_failure.reset();
    };
    // The other side, once the file answers.
    host.before_flag_access = [&](std::int64_t) {
      std::string& records = host.files[kFlagFile];
      if (c.mode == "/NODE:2" && host.flag_writes == 0)
        records =
            "\0"
            "2"s;
      if (c.mode == "/NODE:2" && host.flag_writes == 1)
        records =
            "\0"
            "0"s;
      if (c.mode == "/DOWN:2" && records.size() == 2 && records[1] == '2') records[1] = '1';
    };
    RunWords({c.mode, "/TIMEOUT:60", "/ERRORLEVEL", "/LOG:event.log"});
    EXPECT_EQ(host.exit_status, c.status) << c.what;
    if (c.status == 0) {
      EXPECT_EQ(outage_sleeps, 3) << c.what;
      EXPECT_EQ(host.files[kFlagFile], c.records_after) << c.what;
      EXPECT_NE(host.files["event.log"].find(", retrying"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(TrimmedRow(host.shown, 12), "Error number : " + std::to_string(c.failure))
          << c.what;
      EXPECT_EQ(host.shared_opens, 1) << c.what << ": not tried again";
      EXPECT_FALSE(host.files.contains(kFlagFile)) << c.what;
    }
  }
}

// Error 57 is ridden out only under a time limit, and error 75 not even then. The single read
// shows that no second try was made in either case.
TEST(Outage, IsAFailureAtOnceWithoutATimeLimitOrWhenItWillNotPass) {
  struct Case {
    std::vector<std::string> words;
    int failure;
  } cases[] = {
      {{"/NODE:2"}, 57},
      {{"/NODE:2", "/TIMEOUT:60"}, 75},
  };
  for (const Case& c : cases) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = "00";
    host.keyboard_ended = true;
    host.before_flag_access = [&](std::int64_t) { host.transfer_failure = c.failure; };
    RunWords(c.words);
    EXPECT_EQ(ShownRow(host.shown, 12),
              std::string(31, ' ') + "Error number : " + std::to_string(c.failure));
    EXPECT_EQ(host.flag_reads, 1);
    EXPECT_EQ(ShownRow(host.shown, 23), "");
  }
}

TEST(Outage, TheFileIsTriedAgainOnceInEachPassOfAnOutage) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "";
  host.sleeps_pass_time = true;
  int accesses = 0;
  int outage_sleeps = 0;
  std::vector<int> opens;  // OpenShared calls by each sleep
  host.before_flag_access = [&](std::int64_t) {
    if (accesses++ == 1) host.transfer_failure = 57;  // the first read after the requests' write
    if (outage_sleeps == 3) host.files[kFlagFile] = "01111";
  };
  host.on_sleep = [&](FakeHost::SleepCall) {
    opens.push_back(host.shared_opens);
    if (host.transfer_failure && ++outage_sleeps == 3) host.transfer_failure.reset();
  };
  RunWords({"/DOWN:5", "/NODES:5", "/TIMEOUT:60", "/ERRORLEVEL"});
  EXPECT_EQ(host.exit_status, 0);
  ASSERT_GE(opens.size(), 3u);
  // The opening at the start; the pass whose one read failed tries nothing
  // more, and each pass of the outage after it tries once.
  EXPECT_EQ(std::vector<int>(opens.begin(), opens.begin() + 3), (std::vector<int>{1, 2, 3}));
}

TEST(Outage, ThatOutlastsTheLimitEndsTheRunWithItsFailure) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "00";
  host.sleeps_pass_time = true;
  host.before_flag_access = [&](std::int64_t) { host.transfer_failure = 57; };
  RunWords({"/NODE:2", "/TIMEOUT:5", "/ERRORLEVEL", "/LOG:event.log"});
  EXPECT_EQ(host.steady, 5s);
  EXPECT_EQ(ShownRow(host.shown, 12), std::string(31, ' ') + "Error number : 57");
  EXPECT_EQ(ShownRow(host.shown, 24), std::string(30, ' ') + "Time limit reached");
  EXPECT_EQ(host.shown.At(24, 31).attribute, 0x8F) << "in the colours of the trap's prompt";
  EXPECT_EQ(host.exit_status, 3);
  EXPECT_TRUE(LogLines(host).back().ends_with(
      " /NODE:2 end: error 57 (Device I/O error) reading record 2 of host:C:\\NET\\zelto.txt"))
      << LogLines(host).back();
}

// The last line of the morning after says what ended the run: the nodes that
// had not answered by the time limit; what the failing call was doing, to
// which file, in the system's own words.
TEST(Log, TheLastLineSaysWhatEndedTheRun) {
  {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = "0101020";
    host.sleeps_pass_time = true;
    RunWords({"/DOWN:6", "/NODES:6", "/TIMEOUT:5", "/LOG:event.log"});
    EXPECT_EQ(LogSteps(host).back(), "/DOWN:6 end: time limit; not answered: 2 3 4 5 6");
  }
  {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = "01";
    host.keyboard = "x";
    host.before_flag_access = [&](std::int64_t) {
      host.transfer_failure = 75;
      host.last_failure = {ErrorCode::kPathFileAccessError, "Permission denied"};
    };
    RunWords({"/UP:2", "/LOG:event.log"});
    EXPECT_EQ(LogSteps(host).back(),
              "/UP:2 end: error 75 (Path/File access error) writing record 2 of "
              "host:C:\\NET\\zelto.txt: Permission denied");
  }
}

TEST(Log, OneLineAStepAppendedToWhatWasThere) {
  FakeHost host;
  InstallExample(host);
  host.files["event.log"] = "an earlier line\n";
  host.time = TimeOfDay{8, 20, 42, 12, 3456, 2026, 12, 24};
  host.on_sleep = [&](FakeHost::SleepCall) {
    std::string& records = host.files[kFlagFile];
    if (records.size() == 2 && records[1] == '2') records[1] = '1';
  };
  host.before_flag_access = [&](std::int64_t) { host.steady += 1500ms; };
  RunWords({"/DOWN:2", "/LOG:event.log", "/TIMEOUT:600"});
  const std::vector<std::string> lines = LogLines(host);
  const std::string at = "2026-12-24 08:20:42.123 ";
  const std::vector<std::string> expected = {
      "an earlier line",
      at + "/DOWN:2 " +
          Start("flag file host:C:\\NET\\zelto.txt; options /TIMEOUT:600 /LOG:event.log"),
      at + "/DOWN:2 record 2: wrote \"2\"",
      at + "/DOWN:2 record 2: node 2 acknowledged after 3.000 s",
      at + "/DOWN:2 end: done",
  };
  EXPECT_EQ(lines, expected);
}

TEST(Log, TheNodesStepsAndAFailureBeforeAnyMode) {
  {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = "02";
    host.before_flag_access = [&](std::int64_t) {
      if (host.flag_writes == 1) host.files[kFlagFile] = "00";
    };
    RunWords({"/node:2", "/LOG:event.log"});
    const std::vector<std::string> expected = {
        "/NODE:2 " + Start("flag file host:C:\\NET\\zelto.txt; options /LOG:event.log"),
        "/NODE:2 hold requested",
        "/NODE:2 record 2: wrote \"1\"",
        "/NODE:2 released",
        "/NODE:2 end: done",
    };
    EXPECT_EQ(LogSteps(host), expected);
  }
  {
    FakeHost host;  // no PCBOARD.DAT
    host.keyboard = "k";
    RunWords({"/NODE:2", "/LOG:event.log"});
    const std::vector<std::string> expected = {
        "- " + Start("flag file not known: PCBOARD.DAT was not read; options /LOG:event.log"),
        "- end: error 53 (File not found) reading host:PCBOARD.DAT",
    };
    EXPECT_EQ(LogSteps(host), expected);
  }
}

TEST(Log, ALogThatCannotBeWrittenChangesNothingButRow20) {
  std::vector<Screen> finals;
  std::vector<std::string> records;
  std::vector<int> statuses;
  // The two runs differ only in whether appending to the log fails. Their results are copied out
  // because each host ends with its pass of the loop.
  for (bool failing : {false, true}) {
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = "02";
    host.keyboard = "k";
    if (failing) host.append_failure = 75;
    RunWords({"/NODE:2", "/ERRORLEVEL", "/LOG:event.log"});
    finals.push_back(host.shown);
    records.push_back(host.files[kFlagFile]);
    statuses.push_back(host.exit_status);
  }
  EXPECT_EQ(records[0], records[1]);
  EXPECT_EQ(statuses[0], statuses[1]);
  EXPECT_EQ(ShownRow(finals[0], 20), "");
  const std::string shown = "The log could not be written: error 75 (Path/File access error)";
  EXPECT_EQ(ColumnOf(finals[1], 20, shown), 8);
  // Row 20 carries the notice about the log; each other row must read the same in both runs.
  for (int row = 1; row <= kRows; ++row) {
    if (row != 20) {
      EXPECT_EQ(RowText(finals[0], row), RowText(finals[1], row)) << row;
    }
  }
}

TEST(Log, ItsPathsAndTheFlagFileThatItMustNeverBe) {
  FakeHost host;
  InstallExample(host);
  RunWords({"/UP:2", "/LOG:event.log"});
  ASSERT_FALSE(host.logs.empty());
  for (const LogFile& log : host.logs) {
    EXPECT_EQ(log.path, "event.log");
    EXPECT_EQ(log.flag_file.folder, "host:");
    EXPECT_EQ(log.flag_file.name, kFlagFile);
  }
  // Before PCBOARD.DAT has named it, the flag file's folder is not known: a
  // log of its name is refused wherever it stands.
  FakeHost missing;
  missing.keyboard_ended = true;
  RunWords({"/UP:2", "/LOG:event.log"});
  ASSERT_FALSE(missing.logs.empty());
  EXPECT_EQ(missing.logs.back().flag_file.folder, "");
  EXPECT_EQ(missing.logs.back().flag_file.name, "zelto.txt");
}

TEST(Log, EveryLineIsOneLineWhateverTheTextFromOutside) {
  FakeHost host;
  host.files["PCBOARD.DAT"] = "C:\\N\x1b[2J\nET\\USERNET.DAT\r\n";
  host.keyboard_ended = true;
  RunWords({"/UP:2", "/LOG:event.log"});
  const std::vector<std::string> lines = LogLines(host);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().ends_with(
      " /UP:2 " + Start("flag file host:C:\\N\\x1B[2J\\x0AET\\zelto.txt; options /LOG:event.log")))
      << lines.front();
  for (const std::string& line : lines) {
    for (char c : line) EXPECT_GE(static_cast<unsigned char>(c), 32u) << line;
  }
}

// A node whose first read past the time limit of 5 s never comes back: the
// watchdog looks twice and takes over. `also` runs first, as the call hangs.
void HangAReadAtTheLimit(
    FakeHost& host, std::function<void()> also = [] {}) {
  InstallExample(host);
  host.files[kFlagFile] = "00";
  host.sleeps_pass_time = true;
  host.before_flag_access = [&host, also](std::int64_t) {
    if (host.steady < 5s) return;
    also();
    ASSERT_NE(host.watch_check, nullptr);
    host.watch_check();
    host.watch_check();
    ADD_FAILURE() << "the watchdog did not take over";
  };
}

TEST(Log, LastLinesNotWrittenInTimeAreToldOnRow20AtEveryEnd) {
  const std::string lost = "The log's last line could not be written: its disk does not answer";
  {
    SCOPED_TRACE("the normal end");
    FakeHost host;
    InstallExample(host);
    host.log_stuck = true;
    RunWords({"/UP:2", "/ERRORLEVEL", "/LOG:event.log"});
    EXPECT_EQ(TrimmedRow(host.shown, 20), lost);
    EXPECT_EQ(host.exit_status, 0);
  }
  {
    // The file server holds the flag file and the log alike.
    SCOPED_TRACE("the watchdog's end in place of a stuck call");
    FakeHost host;
    HangAReadAtTheLimit(host, [&host] { host.log_stuck = true; });
    RunWords({"/NODE:2", "/TIMEOUT:5", "/ERRORLEVEL", "/LOG:event.log"});
    EXPECT_EQ(TrimmedRow(host.shown, 20), lost);
    EXPECT_EQ(host.exit_status, 2);
    EXPECT_TRUE(host.restored);
  }
}

TEST(Threads, ThatCannotBeHadAreErrorFourteen) {
  {
    // The log's writer: a log that cannot be written, the event done.
    FakeHost host;
    InstallExample(host);
    host.no_threads = true;
    RunWords({"/UP:2", "/ERRORLEVEL", "/LOG:event.log"});
    EXPECT_EQ(TrimmedRow(host.shown, 20),
              "The log could not be written: error 14 (Out of string space)");
    EXPECT_EQ(host.files[kFlagFile], "\0"s + "0");
    EXPECT_EQ(host.exit_status, 0);
  }
  {
    // The watchdog: a time limit that could not be kept is none, and no record is written.
    FakeHost host;
    InstallExample(host);
    host.no_threads = true;
    host.keyboard = "k";
    RunWords({"/UP:2", "/TIMEOUT:5", "/ERRORLEVEL"});
    EXPECT_EQ(TrimmedRow(host.shown, 12), "Error number : 14");
    EXPECT_FALSE(host.files.contains(kFlagFile));
    EXPECT_EQ(host.exit_status, 3);
  }
}

TEST(Watchdog, EndsTheRunInPlaceOfAFileSystemCallThatNeverComesBack) {
  FakeHost host;
  HangAReadAtTheLimit(host);  // the read that a frozen server leaves waiting
  RunWords({"/NODE:2", "/TIMEOUT:5", "/ERRORLEVEL", "/LOG:event.log"});
  EXPECT_EQ(host.watch_from, 5200ms) << "a moment after the limit";
  EXPECT_EQ(ShownRow(host.shown, 24), std::string(30, ' ') + "Time limit reached");
  EXPECT_EQ(host.shown.row, 22);
  EXPECT_TRUE(host.restored);
  EXPECT_EQ(host.exit_status, 2);
  EXPECT_EQ(host.files[kFlagFile], "00");
  EXPECT_TRUE(LogLines(host).back().ends_with(" /NODE:2 end: time limit"));
}

TEST(Signal, EndsAWaitWithTheLogsLastLineAndTheProcessDiesOfIt) {
  struct Case {
    std::string mode;
    int signal;
    std::string name;
  } cases[] = {
      {"/NODE:2", 15, "SIGTERM"},  // waiting for its request
      {"/NODE:2", 1, "SIGHUP"},
      {"/DOWN:2", 15, "SIGTERM"},  // waiting for the node's answer
      {"/DOWN:2", 1, "SIGHUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.name);
    FakeHost host;
    InstallExample(host);
    host.files[kFlagFile] = "00";
    host.signal_to_come = c.signal;
    host.signal_at_sleep = 3;
    RunWords({c.mode, "/ERRORLEVEL", "/LOG:event.log"});
    EXPECT_EQ(host.sleeps.size(), 3u) << "the wait goes no further";
    EXPECT_EQ(LogSteps(host).back(), c.mode + " end: signal " + c.name);
    EXPECT_EQ(host.died_of, c.signal);
    EXPECT_EQ(host.exit_status, -1) << "no exit status, /ERRORLEVEL or not";
    EXPECT_TRUE(host.restored);
    EXPECT_EQ(host.held_lines_written, 1);
    EXPECT_EQ(TrimmedRow(host.shown, 24), "Press any key to force exit") << "the wait kept";
    EXPECT_EQ(host.shown.row, 25);
    EXPECT_EQ(host.shown.column, 1);
  }
}

TEST(Signal, ThatCameWhileTheProgramWorkedIsTheEndItWasOnItsWayTo) {
  {
    SCOPED_TRACE("the normal end");
    FakeHost host;
    InstallExample(host);
    host.before_flag_access = [&](std::int64_t) { host.signal_arrived = 15; };
    RunWords({"/UP:2", "/ERRORLEVEL", "/LOG:event.log"});
    EXPECT_EQ(host.files[kFlagFile], "\0"s + "0") << "the work done";
    EXPECT_EQ(LogSteps(host).back(), "/UP:2 end: signal SIGTERM");
    EXPECT_EQ(host.died_of, 15);
    EXPECT_EQ(host.exit_status, -1);
    EXPECT_TRUE(host.restored);
  }
  {
    SCOPED_TRACE("the watchdog's end in place of a stuck call");
    FakeHost host;
    HangAReadAtTheLimit(host, [&host] { host.signal_arrived = 1; });
    RunWords({"/NODE:2", "/TIMEOUT:5", "/ERRORLEVEL", "/LOG:event.log"});
    EXPECT_EQ(LogSteps(host).back(), "/NODE:2 end: signal SIGHUP");
    EXPECT_EQ(host.died_of, 1);
    EXPECT_EQ(host.exit_status, -1);
    EXPECT_TRUE(host.restored);
  }
}

}  // namespace
}  // namespace eventsync
