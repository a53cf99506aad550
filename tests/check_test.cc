// /CHECK on the fake host: the report of a table of installations, its exit
// status, and that it changes nothing, draws nothing and runs no mode.
#include "frame/check.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "coordination/nodes.h"
#include "fake_host.h"
#include "frame/options.h"

namespace eventsync {
namespace {

TEST(TakeOptions, TakesTheCheckWordAlone) {
  FakeHost host;
  EXPECT_EQ(
      TakeOptions(std::vector<std::string>{"/check", "/UP:2", "x/CHECK", "/CHECKS", "/CHECK:1"}),
      (std::vector<std::string>{"/UP:2", "x/CHECK", "/CHECKS", "/CHECK:1"}));
  EXPECT_TRUE(Options().check);
  EXPECT_EQ(InstallationNodes(), 2) << "until /NODES: says otherwise";
  // The words that only look like it are refused, each with what it resembles.
  std::vector<std::string> refused;
  for (const Refusal& refusal : Options().refusals) refused.push_back(RefusalText(refusal));
  EXPECT_EQ(refused, (std::vector<std::string>{"x/CHECK: /CHECK must be a word of its own",
                                               "/CHECKS: did you mean /CHECK?",
                                               "/CHECK:1: did you mean /CHECK?"}));
}

// The whole report of a well set installation: every fact in its place.
TEST(CheckInstallation, AWellSetInstallationIsReportedWholeWithNoProblem) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = std::string(1, '\0') + "0";  // as an event on a new file leaves it
  host.inspection.owner = "bbs (uid 1001), group bbs (gid 1001)";
  const CheckReport report = CheckInstallation();
  EXPECT_EQ(report.text,
            "eventsync /CHECK: the installation as this node finds it; nothing is changed.\n"
            "\n"
            "PCBOARD.DAT    host:PCBOARD.DAT\n"
            "USERNET.DAT    line 1: C:\\NET\\USERNET.DAT\n"
            "NetDir         C:\\NET\\\n"
            "Flag file      host:C:\\NET\\zelto.txt\n"
            "Folder         exists\n"
            "File           exists, 2 bytes\n"
            "Owner          bbs (uid 1001), group bbs (gid 1001)\n"
            "Permissions    rw-rw-rw- (0666)\n"
            "This node      may read and write it\n"
            "Other users    may write it: every user may\n"
            "File system    fakefs\n"
            "Waits          sleep until told of a change, by the fake's notifications\n"
            "Record 1       00      never written\n"
            "Record 2       30 \"0\"  released\n"
            "\n"
            "No problem found.\n");
  EXPECT_FALSE(report.stops);
}

// An installation for /CHECK: what the host holds, and what the report says.
struct Installation {
  const char* what;
  std::function<void(FakeHost&)> set_up;  // on top of InstallExample
  std::vector<std::string> said;          // lines or parts of lines of the report
  bool stops;                             // a problem would stop an event
};

TEST(RunCheck, ReportsEachInstallationAndChangesNothing) {
  const Installation installations[] = {
      {"well set",
       [](FakeHost& host) { host.files[kFlagFile] = "00"; },
       {"Record 2       30 \"0\"  released\n", "No problem found.\n"},
       false},
      {"no flag file yet",
       [](FakeHost&) {},
       {"File           does not exist yet: the first mode to run makes it, empty\n",
        "This node      may make it\n", "Records        none yet\n", "No problem found.\n"},
       false},
      {"the folder missing",
       [](FakeHost& host) {
         host.inspection.folder_exists = false;
         host.inspection.open_failure = ErrorCode::kPathNotFound;
       },
       {"Folder         does not exist\n",
        "Problem: the flag file's folder does not exist: every mode would fail with\n"
        "  error 76 (Path not found).\n",
        "1 problem that would stop an event; 0 warnings.\n"},
       true},
      {"the file read-only",
       [](FakeHost& host) {
         host.files[kFlagFile] = "00";
         host.read_only = true;
       },
       {"This node      may read it, not write it\n",
        "Problem: this node may not write the flag file: every mode writes a record, and\n"
        "  would fail with error 75 (Path/File access error).\n"},
       true},
      {"a request left over",
       [](FakeHost& host) { host.files[kFlagFile] = "02"; },
       {"Record 2       32 \"2\"  hold requested\n",
        "Warning: record 2 reads \"2\", a hold request left over from an earlier event:\n",
        "  What to do: release it with eventsync /UP:2 on node 1.\n",
        "No problem that would stop an event; 1 warning.\n"},
       false},
      {"an acknowledgement left over",
       [](FakeHost& host) { host.files[kFlagFile] = "1"; },
       {"Record 1       31 \"1\"  acknowledged and holding\n",
        "Record 2       --      never written: the file ends before it\n", "No problem found.\n"},
       false},
      {"a byte that is no flag",
       [](FakeHost& host) { host.files[kFlagFile] = "0x"; },
       {"Record 2       78 \"x\"  not a flag\n", "No problem found.\n"},
       false},
      {"a mode that other users cannot write",
       [](FakeHost& host) {
         host.files[kFlagFile] = "00";
         host.inspection.permissions = "rw-r--r-- (0644)";
         host.inspection.writers = Writers::kOwner;
       },
       {"Other users    may not write it: only its owner may\n",
        "Warning: only its owner may write the flag file: a node running as another user\n"
        "  fails with error 75 (Path/File access error) when it writes its record.\n"},
       false},
      {"a drive mapping",
       [](FakeHost& host) {
         host.files[kFlagFile] = "00";
         host.inspection.drive = "C: is /srv/bbs/c, as EVENTSYNC_DRIVE_C says";
       },
       {"Drive          C: is /srv/bbs/c, as EVENTSYNC_DRIVE_C says\n", "No problem found.\n"},
       false},
      {"a file this node may not read",
       [](FakeHost& host) {
         host.files[kFlagFile] = "00";
         host.inspection.read_refusal = ErrorCode::kPathFileAccessError;
       },
       {"This node      may write it, not read it\n",
        "Records        not read: error 75 (Path/File access error)\n",
        "Problem: this node may not read the flag file: /DOWN: and /NODE: read records,\n"},
       true},
      {"a link in the file's place",
       [](FakeHost& host) {
         host.inspection.other_entry = "a symbolic link";
         host.inspection.open_failure = ErrorCode::kPathFileAccessError;
       },
       {"File           a symbolic link stands at its name\n",
        "Problem: a symbolic link stands at the flag file's name: every mode refuses it\n"},
       true},
      {"sshfs with its caches",
       [](FakeHost& host) {
         host.files[kFlagFile] = "00";
         host.inspection.remote = true;
         host.inspection.sshfs = true;
         host.inspection.sshfs_cache_off = false;
       },
       {"Waits          look at the file again and again, milliseconds apart: this file\n"
        "               system tells nothing of other machines' writes\n",
        "Warning: the flag file lies on sshfs without cache=no:",
        "  What to do: mount it with -o cache=no,attr_timeout=0.\n"},
       false},
      {"no PCBOARD.DAT",
       [](FakeHost& host) { host.files.erase("PCBOARD.DAT"); },
       {"Problem: there is no PCBOARD.DAT in the current directory, or it cannot be\n"},
       true},
      {"no USERNET.DAT line",
       [](FakeHost& host) { host.files["PCBOARD.DAT"] = "SYSOP\r\n"; },
       {"Problem: no line of PCBOARD.DAT names USERNET.DAT in capitals: every run fails\n"
        "  with error 62 (Input past end of file).\n"},
       true},
  };
  for (const Installation& c : installations) {
    for (bool errorlevel : {false, true}) {
      FakeHost host;
      InstallExample(host);
      c.set_up(host);
      const std::map<std::string, std::string> before = host.files;
      std::vector<std::string> words = {"/CHECK", "/LOG:event.log"};
      if (errorlevel) words.push_back("/ERRORLEVEL");
      RunWords(words);
      for (const std::string& said : c.said) {
        EXPECT_NE(host.printed.find(said), std::string::npos) << c.what << ": " << said << "\n"
                                                              << host.printed;
      }
      EXPECT_EQ(host.exit_status, errorlevel && c.stops ? 3 : 0) << c.what;
      EXPECT_EQ(host.files, before) << c.what << ": nothing written or created, no log";
      EXPECT_EQ(host.flag_writes + host.flag_reads, 0) << c.what;
      EXPECT_EQ(host.show_calls, 0) << c.what << ": no screen";
      EXPECT_FALSE(host.restored) << c.what << ": the terminal was never taken";
      EXPECT_EQ(host.open_names.size(), before.contains("PCBOARD.DAT") ? 1u : 0u) << c.what;
      EXPECT_EQ(host.closed, host.open_names) << c.what << ": PCBOARD.DAT closed again";
    }
  }
}

TEST(RunCheck, AMalformedOptionWordIsAProblemOfTheReportNotOfTheTrap) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "00";
  RunWords({"/TIMEOUT:x", "/CHECK", "/ERRORLEVEL"});
  EXPECT_EQ(host.show_calls, 0);
  EXPECT_NE(host.printed.find("Problem: /TIMEOUT: needs a whole number of seconds, 1 to 604800: "
                              "a run with\n  this command line fails with error 2 (Syntax "
                              "error) before it reads anything.\n"),
            std::string::npos)
      << host.printed;
  EXPECT_NE(host.printed.find("Record 2       30 \"0\"  released\n"), std::string::npos)
      << "the rest is reported too";
  EXPECT_EQ(host.exit_status, 3);
}

TEST(CheckInstallation, ReportsTheRecordsOfEveryNode) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "0120";
  SetInstallationNodes(4);
  const CheckReport report = CheckInstallation();
  for (const char* line : {"Record 3       32 \"2\"  hold requested\n",
                           "Record 4       30 \"0\"  released\n", "Warning: record 3 reads \"2\"",
                           "Warning: record 2 reads \"1\"", "eventsync /UP:4 on node 1"}) {
    EXPECT_NE(report.text.find(line), std::string::npos) << line << "\n" << report.text;
  }
}

}  // namespace
}  // namespace eventsync
