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

// Matching ignores case, since the lower-case "/check" is taken out of the list. The three near
// misses stay in the returned words in their old order and are recorded as refusals as well, so a
// word can be handed back and refused at once, while /UP:2 is only handed back.
TEST(TakeOptions, TakesTheCheckWordAlone) {
  FakeHost host;
  EXPECT_EQ(
      TakeOptions(std::vector<std::string>{"/check", "/UP:2", "x/CHECK", "/CHECKS", "/CHECK:1"}),
      (std::vector<std::string>{"/UP:2", "x/CHECK", "/CHECKS", "/CHECK:1"}));
  EXPECT_TRUE(Options().check);
  // None of the words above is a /NODES: word, so the count asserted here is the default that the
  // report falls back on when it decides how many records to show.
  EXPECT_EQ(InstallationNodes(), 2) << "until /NODES: says otherwise";
  // The words that only look like it are refused, each with what it resembles.
  std::vector<std::string> refused;
  // Refusals are held as data and turned into words by RefusalText. The comparison below is of the
  // whole list, so it fixes the order of the refusals, which is that of the command line, as well
  // as their text.
  for (const Refusal& refusal : Options().refusals) refused.push_back(RefusalText(refusal));
  EXPECT_EQ(refused, (std::vector<std::string>{"x/CHECK: /CHECK must be a word of its own",
                                               "/CHECKS: did you mean /CHECK?",
                                               "/CHECK:1: is written without a colon: /CHECK"}));
}

// The whole report of a well set installation: every fact in its place.
TEST(CheckInstallation, AWellSetInstallationIsReportedWholeWithNoProblem) {
  // The functions under test take no host argument and find the fake through its being alive, so
  // it must be constructed before the first of them is called and must outlive the last.
  FakeHost host;
  InstallExample(host);
  // The zero byte is built with a count because a plain literal beginning with a zero byte would
  // convert to an empty string. The two bytes give the report its "2 bytes", record 1 as 0x00 and
  // record 2 as 0x30.
  host.files[kFlagFile] = std::string(1, '\0') + "0";  // as an event on a new file leaves it
  host.inspection.owner = "bbs (uid 1001), group bbs (gid 1001)";
  const CheckReport report = CheckInstallation();
  // The text is compared whole, so a changed label, a lost blank line or a different line break
  // fails here. Labels are padded to 15 columns: "PCBOARD.DAT" is 11 characters and gets 4 blanks,
  // "This node" is 9 and gets 6. The other tests look for parts of the report only, so a change of
  // layout has to be settled here first.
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
            "Record 1       0x00      never written\n"
            "Record 2       0x30 \"0\"  released\n"
            "\n"
            "Note: the flag file's folder lies on a local file system (fakefs): that is\n"
            "  right only when every node runs on this machine. Otherwise the share is not\n"
            "  mounted here, and each node would use a flag file of its own.\n"
            "  What to do: where a node runs on another machine, mount the shared folder\n"
            "  here at host:C:\\NET before the event, as on every node.\n"
            "\n"
            "No problem found.\n");
  // The report holds a Note, yet it ends in "No problem found." and does not stop an event: notes
  // count neither as problems nor as warnings.
  EXPECT_FALSE(report.stops);
}

// An installation for /CHECK: what the host holds, and what the report says.
struct Installation {
  // Used only in failure messages, to tell which row of the table went wrong.
  const char* what;
  std::function<void(FakeHost&)> set_up;   // on top of InstallExample
  std::vector<std::string> said;           // lines or parts of lines of the report, in order
  bool stops;                              // a problem would stop an event
  std::vector<std::string> not_said = {};  // parts of lines the report has nowhere
};

// PCBOARD.DAT as an editor of Linux writes it, each line ended by LF alone.
constexpr const char* kLfPcboardDat =
    "*** PCBoard data file ***\nSYSOP\nC:\\NET\\USERNET.DAT\nC:\\PCB\\MAIN\\MSGS\n";
// The last sentence names the folder that NetDir would be after conversion, C:\NET\, and not the
// wrong value found now, which has the two lines before it in front. The report therefore has to
// work out both readings of the same file.
constexpr const char* kLfProblem =
    "Problem: PCBOARD.DAT ends its lines in LF alone, not CR LF: every run takes\n"
    "  everything up to USERNET.DAT for one line, and NetDir comes out wrong.\n"
    "  What to do: convert it: unix2dos host:PCBOARD.DAT. NetDir then reads C:\\NET\\.\n";
// Only the opening words, because the text goes on differently with and without a known file
// system type: " (fakefs): that is" or ": that is". Cut here, the same constant serves to demand
// the note in one case and to forbid it in others.
constexpr const char* kLocalNote = "Note: the flag file's folder lies on a local file system";

// The table is run through RunWords, the way a whole command line goes, so that besides the report
// the exit status and the absence of side effects are checked for each installation. A new case
// needs only a row: what to change on the host, what must be said in order, and whether it stops
// an event.
TEST(RunCheck, ReportsEachInstallationAndChangesNothing) {
  // InstallExample leaves no flag file, as the case with an empty set-up shows, so a case that
  // wants records has to write the file itself. Its bytes are the records from 1 on: "02" is
  // record 1 released and record 2 with a hold requested, and "1" ends before record 2, which is
  // then shown as "--".
  const Installation installations[] = {
      {"well set",
       [](FakeHost& host) { host.files[kFlagFile] = "00"; },
       {"Record 2       0x30 \"0\"  released\n", "No problem found.\n"},
       false},
      {"no flag file yet",
       [](FakeHost&) {},
       {"File           does not exist yet: the first mode to run makes it, empty\n",
        "This node      may make it\n", "Records        none yet\n", "No problem found.\n"},
       false},
      {"the folder missing",
       [](FakeHost& host) {
         // The two fields are set together because the report uses both: folder_exists gives the
         // Folder row, and open_failure gives the error that the Problem names, here kPathNotFound
         // as error 76. The note on local file systems must not appear beside a missing folder.
         host.inspection.folder_exists = false;
         host.inspection.open_failure = ErrorCode::kPathNotFound;
       },
       {"Folder         does not exist\n",
        "Problem: the flag file's folder does not exist: every mode would fail with\n"
        "  error 76 (Path not found).\n",
        "1 problem that would stop an event; 0 warnings.\n"},
       true,
       {kLocalNote}},
      {"the file read-only",
       [](FakeHost& host) {
         // The file has to exist for this case, so that "may read it, not write it" is about the
         // file and not about making one. Here the local note is still expected, and it must come
         // before the Problem, since the parts are searched for in order.
         host.files[kFlagFile] = "00";
         host.read_only = true;
       },
       {"This node      may read it, not write it\n", kLocalNote,
        "Problem: this node may not write the flag file: every mode writes a record, and\n"
        "  would fail with error 75 (Path/File access error).\n"},
       true},
      {"a request left over",
       [](FakeHost& host) { host.files[kFlagFile] = "02"; },
       {"Record 2       0x32 \"2\"  hold requested\n",
        "Warning: record 2 reads \"2\", a hold request left over from an earlier event:\n",
        "  What to do: release it with eventsync /UP:2 on node 1.\n",
        "No problem that would stop an event; 1 warning.\n"},
       false},
      {"an acknowledgement left over",
       [](FakeHost& host) { host.files[kFlagFile] = "1"; },
       {"Record 1       0x31 \"1\"  acknowledged and holding\n",
        "Record 2       --        never written: the file ends before it\n", "No problem found.\n"},
       false},
      {"a byte that is no flag",
       [](FakeHost& host) { host.files[kFlagFile] = "0x"; },
       {"Record 2       0x78 \"x\"  not a flag\n", "No problem found.\n"},
       false},
      {"a mode that other users cannot write",
       [](FakeHost& host) {
         // The words about other users follow writers, not the permission text: a later case sets
         // writers alone and gets the owner warning too. It stays a warning, with stops false,
         // because this node itself may still write the file.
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
         // The text is printed as it stands behind the label "Drive". In the report of the well
         // set installation, where this field is left alone, there is no such row at all.
         host.files[kFlagFile] = "00";
         host.inspection.drive = "C: is /srv/bbs/c, as EVENTSYNC_DRIVE_C says";
       },
       {"Drive          C: is /srv/bbs/c, as EVENTSYNC_DRIVE_C says\n", "No problem found.\n"},
       false},
      {"a file this node may not read",
       [](FakeHost& host) {
         // Reading and writing are judged apart: the file may be written, but the refusal alone
         // makes this a problem that stops an event. The Records row then gives the error in place
         // of the records, although the fake holds two of them.
         host.files[kFlagFile] = "00";
         host.inspection.read_refusal = ErrorCode::kPathFileAccessError;
       },
       {"This node      may write it, not read it\n",
        "Records        not read: error 75 (Path/File access error)\n",
        "Problem: this node may not read the flag file: /DOWN: and /NODE: read records,\n"},
       true},
      {"a link in the file's place",
       [](FakeHost& host) {
         // The text of other_entry goes into both the File row and the Problem, so it must read
         // well in front of "stands at". No flag file is put on the host, as something else has
         // its name.
         host.inspection.other_entry = "a symbolic link";
         host.inspection.open_failure = ErrorCode::kPathFileAccessError;
       },
       {"File           a symbolic link stands at its name\n",
        "Problem: a symbolic link stands at the flag file's name: every mode refuses it\n"},
       true},
      {"sshfs with its caches",
       [](FakeHost& host) {
         // remote is set along with sshfs, and the local note must then be absent. The warning is
         // about the missing cache=no, which is what sshfs_cache_off being false stands for; it
         // does not stop an event, so the exit status stays 0.
         host.files[kFlagFile] = "00";
         host.inspection.remote = true;
         host.inspection.sshfs = true;
         host.inspection.sshfs_cache_off = false;
       },
       {"Waits          look at the file again and again, milliseconds apart: this file\n"
        "               system tells nothing of other machines' writes\n",
        "Warning: the flag file lies on sshfs without cache=no:",
        "  What to do: mount it with -o cache=no,attr_timeout=0.\n"},
       false,
       {kLocalNote}},
      {"GlusterFS, whose volume options cannot be seen from here",
       [](FakeHost& host) {
         // Three pieces of the long advice are looked for: its start, the run from one volume
         // command into the next, and its end. The line breaks inside them are part of what is
         // checked, so rewording the advice moves them.
         host.files[kFlagFile] = "00";
         host.inspection.remote = true;
         host.inspection.glusterfs = true;
       },
       {"Warning: the flag file lies on GlusterFS, whose volume must be set for an\n",
        "volume set VOLUME network.remote-dio enable, and gluster volume set VOLUME\n",
        "  write-behind and open-behind.\n"},
       false,
       {kLocalNote}},
      {"the kernel's own file system",
       [](FakeHost& host) { host.inspection.kernels_own = "proc"; },
       {"Problem: the flag file's folder lies on proc, one of the kernel's own file\n"},
       true,
       {kLocalNote}},
      // A local folder is right for nodes of one machine alone, and is said so
      // before any advice on the file there.
      {"a local file system named with its mount",
       [](FakeHost& host) {
         // The note quotes only the part in front of the comma: "ext4, /dev/vda on /" becomes
         // "(ext4)". There is no flag file in this case, which is why the warning says the file
         // "would be made" writable by its owner alone, where the case with a file says that only
         // its owner "may write" it.
         host.inspection.file_system = "ext4, /dev/vda on /";
         host.inspection.writers = Writers::kOwner;
       },
       {"\nNote: the flag file's folder lies on a local file system (ext4): that is right\n"
        "  only when every node runs on this machine. Otherwise the share is not mounted\n"
        "  here, and each node would use a flag file of its own.\n"
        "  What to do: where a node runs on another machine, mount the shared folder\n"
        "  here at host:C:\\NET before the event, as on every node.\n"
        "Warning: the flag file would be made writable by its owner alone"},
       false},
      {"a local file system of no known type",
       [](FakeHost& host) { host.inspection.file_system.clear(); },
       {"Note: the flag file's folder lies on a local file system: that is right only\n"},
       false},
      {"a group that other users write in",
       [](FakeHost& host) {
         // With kGroup the group's name is put into the sentence. The next case sets kGroup and
         // gives no name, and the sentence falls back on "in its group", so an empty name must not
         // leave a gap in the text.
         host.inspection.writers = Writers::kGroup;
         host.inspection.group = "bbs";
       },
       {"Other users    may write it if they are in group bbs\n"},
       false},
      {"a group of no known name",
       [](FakeHost& host) { host.inspection.writers = Writers::kGroup; },
       {"Other users    may write it if they are in its group\n"},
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
      // Every run reads a PCBOARD.DAT of LF-ended lines as one line: the first
      // finding says so, and the flag file that the wrong NetDir names is not
      // looked for.
      {"a PCBOARD.DAT of LF-ended lines",
       [](FakeHost& host) { host.files["PCBOARD.DAT"] = kLfPcboardDat; },
       {"USERNET.DAT    line 1: *** PCBoard data file ***\\x0A\n"
        "               SYSOP\\x0A\n"
        "               C:\\NET\\USERNET.DAT\\x0A\n"
        "               C:\\PCB\\MAIN\\MSGS\\x0A\n"
        "NetDir         *** PCBoard data file ***\\x0A\n"
        "               SYSOP\\x0A\n"
        "               C:\\NET\\\n"
        "Flag file      not looked for: NetDir is wrong\n"
        "\n" +
            std::string(kLfProblem),
        "1 problem that would stop an event; 0 warnings.\n"},
       true,
       {kLocalNote, "Folder", "malformed"}},
      {"a long PCBOARD.DAT of LF-ended lines",
       [](FakeHost& host) {
         // Forty lines before and forty after USERNET.DAT's make 81, which a run takes for one.
         // The report cuts that down to two lines before and one after, with "..." on either side.
         // NetDir ends at USERNET.DAT, so it is cut only at its front.
         std::string lines;
         for (int line = 0; line < 40; ++line) lines += "SYSOP\n";
         host.files["PCBOARD.DAT"] = lines + "C:\\NET\\USERNET.DAT\n" + lines;
       },
       {"USERNET.DAT    line 1: ...\n"
        "               SYSOP\\x0A\n"
        "               SYSOP\\x0A\n"
        "               C:\\NET\\USERNET.DAT\\x0A\n"
        "               SYSOP\\x0A\n"
        "               ...\n"
        "NetDir         ...\n"
        "               SYSOP\\x0A\n"
        "               SYSOP\\x0A\n"
        "               C:\\NET\\\n",
        "Problem: PCBOARD.DAT ends its lines in LF alone,"},
       true},
      {"a PCBOARD.DAT that ends some lines in LF alone",
       [](FakeHost& host) {
         host.files["PCBOARD.DAT"] = "SYSOP\r\nMAIN\nC:\\NET\\USERNET.DAT\r\n";
       },
       {"USERNET.DAT    line 2: MAIN\\x0A\n"
        "               C:\\NET\\USERNET.DAT\n",
        "Problem: PCBOARD.DAT ends some of its lines in LF alone, not CR LF: every run\n"
        "  takes those before USERNET.DAT and its own for one line, and NetDir comes out\n"
        "  wrong.\n"
        "  What to do: convert it: unix2dos host:PCBOARD.DAT. NetDir then reads C:\\NET\\.\n"},
       true},
      {"LF-ended lines after USERNET.DAT alone",
       [](FakeHost& host) { host.files["PCBOARD.DAT"] = "C:\\NET\\USERNET.DAT\nSYSOP\n"; },
       {"USERNET.DAT    line 1: C:\\NET\\USERNET.DAT\\x0A\n"
        "               SYSOP\\x0A\n"
        "NetDir         C:\\NET\\\n",
        "Flag file      host:C:\\NET\\zelto.txt\n",
        "Warning: PCBOARD.DAT ends the lines after USERNET.DAT's in LF alone, not CR LF:\n",
        "  What to do: convert it: unix2dos host:PCBOARD.DAT.\n",
        "No problem that would stop an event; 1 warning.\n"},
       false},
  };
  for (const Installation& c : installations) {
    // Each installation is run with and without /ERRORLEVEL. The report has to say the same both
    // times; only the exit status may differ.
    for (bool errorlevel : {false, true}) {
      // A new fake for each run keeps files, counters and printed text of one run out of the next,
      // on which the checks for zero below depend.
      FakeHost host;
      InstallExample(host);
      c.set_up(host);
      // Copied after set_up and before the run, so that what the case itself puts on the host does
      // not count as a change.
      const std::map<std::string, std::string> before = host.files;
      // /LOG: is given on purpose: a run that took it at its word would add event.log to the
      // fake's files, and the comparison with the copy would fail.
      std::vector<std::string> words = {"/CHECK", "/LOG:event.log"};
      if (errorlevel) words.push_back("/ERRORLEVEL");
      RunWords(words);
      // The search for each part begins behind the end of the one before, so parts must stand in
      // the report in the order of the table and cannot overlap.
      std::size_t from = 0;
      for (const std::string& said : c.said) {
        const std::size_t at = host.printed.find(said, from);
        EXPECT_NE(at, std::string::npos) << c.what << ": " << said << "\n" << host.printed;
        // After a part that is missing, the position stays where it was. The parts that follow are
        // still looked for from there, so one lost line does not make all the later ones fail with
        // it.
        if (at != std::string::npos) from = at + said.size();
      }
      // Forbidden parts are searched for from the start of the output, not from where the last
      // part ended, as they may stand nowhere in it.
      for (const std::string& not_said : c.not_said) {
        EXPECT_EQ(host.printed.find(not_said), std::string::npos) << c.what << ": " << not_said;
      }
      // The condition reads as (errorlevel and stops) ? 3 : 0. A problem that would stop an event
      // still ends with 0 when /ERRORLEVEL is not given, and warnings give 0 either way.
      EXPECT_EQ(host.exit_status, errorlevel && c.stops ? 3 : 0) << c.what;
      EXPECT_EQ(host.files, before) << c.what << ": nothing written or created, no log";
      // The report shows the values of records although neither counter moves, so they must come
      // by another way than the reads and writes of a mode. Reporting through those would break
      // this check even with every file left as it was.
      EXPECT_EQ(host.flag_writes + host.flag_reads, 0) << c.what;
      EXPECT_EQ(host.show_calls, 0) << c.what << ": no screen";
      EXPECT_FALSE(host.restored) << c.what << ": the terminal was never taken";
      // PCBOARD.DAT is opened once if it is there, and nothing else may be opened. The expected
      // number is taken from the copy, since one case removes the file and then no name is
      // recorded.
      EXPECT_EQ(host.open_names.size(), before.contains("PCBOARD.DAT") ? 1u : 0u) << c.what;
      EXPECT_EQ(host.closed, host.open_names) << c.what << ": PCBOARD.DAT closed again";
    }
  }
}

// The malformed word stands first, yet /CHECK and /ERRORLEVEL behind it must still take effect.
// Reading the options therefore has to go on after a bad word and keep its complaint for the
// report, where an ordinary run would fail with error 2.
TEST(RunCheck, AMalformedOptionWordIsAProblemOfTheReportNotOfTheTrap) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "00";
  RunWords({"/TIMEOUT:x", "/CHECK", "/ERRORLEVEL"});
  // No call to show the screen means that the complaint did not go the way of an ordinary failing
  // run; it is in the printed report instead.
  EXPECT_EQ(host.show_calls, 0);
  EXPECT_NE(host.printed.find("Problem: /TIMEOUT: needs a whole number of seconds, 1 to 604800: "
                              "a run with\n  this command line fails with error 2 (Syntax "
                              "error) before it reads anything.\n"),
            std::string::npos)
      << host.printed;
  EXPECT_NE(host.printed.find("Record 2       0x30 \"0\"  released\n"), std::string::npos)
      << "the rest is reported too";
  // Both conditions for status 3 are met: the malformed word is a problem that stops an event, and
  // /ERRORLEVEL was given.
  EXPECT_EQ(host.exit_status, 3);
}

// A command line of /CHECK, and what the report says of how a run without
// /CHECK would take it.
struct CommandLine {
  std::vector<std::string> words;  // beside /CHECK
  std::vector<std::string> said;   // lines or parts of lines of the report, in order
  bool stops;                      // a problem would stop an event
};

// The report gives the line back as a run understands it, not as it was typed: /up:5 is shown as
// /UP:5, /DOWN: without a number as /DOWN:0, and the two words "/NODE:" and "2.5" as the one
// /NODE:2.5, which uses record 2.
TEST(CheckInstallation, ReportsHowARunTakesTheCommandLine) {
  // The second row starts its part with "changed." and an empty line and ends it with the
  // PCBOARD.DAT label, which pins the place of the Command line row: right below the heading, with
  // no empty line before the facts. The third row does the same for the Options row that follows
  // it.
  const CommandLine lines[] = {
      // With /CHECK alone there is nothing to say of it.
      {{}, {}, false},
      {{"/DOWN:2"},
       {"changed.\n\nCommand line   /DOWN:2: hold mode, asks node 2 to hold\nPCBOARD.DAT    "},
       false},
      {{"/up:5", "/NODES:7"},
       {"Command line   /UP:5: release mode, releases nodes 2 to 5\n"
        "Options        /NODES:7 (node numbers up to 7 are served)\n"
        "PCBOARD.DAT    "},
       false},
      {{"/DOWN:"}, {"Command line   /DOWN:0: hold mode, asks no node to hold\n"}, false},
      {{"/NODE:2"}, {"Command line   /NODE:2: node mode, as node 2\n"}, false},
      {{"/NODE:", "2.5", "/NODES:3"},
       {"Command line   /NODE:2.5: node mode, as node 2.5, in record 2\n"},
       false},
      // Above the installation's nodes a number counts as the highest of them.
      {{"/DOWN:5"},
       {"Command line   /DOWN:2: hold mode, asks node 2 to hold; the line says 5, which\n"
        "               counts as 2 without /NODES:\n"},
       false},
      {{"/NODE:9", "/NODES:4"},
       {"Command line   /NODE:4: node mode, as node 4; the line says 9, which counts as\n"
        "               4 with /NODES:4\n"},
       false},
      {{"/NODE:0"},
       {"Command line   /NODE:0: node mode, as node 0, which has no record\n",
        "Problem: node mode as node 0 has no record in the flag file: a run with this\n"
        "  command line fails with error 63 (Bad record number) as soon as it reads its\n"
        "  record.\n"},
       true},
      {{"/NODE:1"},
       {"Command line   /NODE:1: node mode, as node 1\n",
        "Warning: node mode as node 1 waits in record 1, the controller's, which no\n"},
       false},
      // A number that a run fails to read.
      {{"/DOWN:1E40"},
       {"Command line   /DOWN: hold mode, but its number cannot be read: error 6\n"
        "               (Overflow)\n",
        "Problem: the number after /DOWN: cannot be read as a node number: a run with\n"
        "  this command line fails with error 6 (Overflow).\n"
        "  What to do: write it as a plain whole number, such as /DOWN:2.\n"},
       true},
      {{"/NODE:99999%"},
       {"Command line   /NODE: node mode, but its number cannot be read: error 13 (Type\n",
        "fails with error 13 (Type mismatch).\n"},
       true},
      {{"/TIMEOUT:600", "/ERRORLEVEL", "/LOG:event.log"},
       {"Command line   no mode: a run with these words only shows the banner and ends\n"
        "Options        /TIMEOUT:600 (a time limit of 600 seconds)\n"
        "               /ERRORLEVEL (the exit status tells how a run ends)\n"
        "               /LOG:event.log (a line for each step, appended to it)\n"},
       false},
      {{"/DOWN:2", "/TIMOUT:600"},
       {"Command line   /DOWN:2: hold mode, asks node 2 to hold\n",
        "Problem: the word /TIMOUT:600 would be refused (did you mean /TIMEOUT:?): a run\n"
        "  with this command line fails with error 2 (Syntax error) before it reads\n"
        "  anything.\n"
        "  What to do: correct the word in the batch line.\n"},
       true},
      {{"later"}, {"Command line   no mode\n", "Problem: the word later would be refused"}, true},
  };
  for (const CommandLine& c : lines) {
    FakeHost host;
    InstallExample(host);
    // Both records read as released, so the flag file adds no finding of its own and stops depends
    // on the command line alone.
    host.files[kFlagFile] = "00";
    std::vector<std::string> arguments = {"/CHECK"};
    arguments.insert(arguments.end(), c.words.begin(), c.words.end());
    // TakeOptions takes out the options and hands on the remaining words, from which the report
    // reads the mode. The count of nodes must not linger between cases: the row with /DOWN:5
    // expects 2 although earlier rows were run with /NODES:7 and /NODES:3.
    const CheckReport report = CheckInstallation(TakeOptions(arguments));
    const std::string what = ::testing::PrintToString(c.words);
    std::size_t from = 0;
    for (const std::string& said : c.said) {
      const std::size_t at = report.text.find(said, from);
      EXPECT_NE(at, std::string::npos) << what << ": " << said << "\n" << report.text;
      if (at != std::string::npos) from = at + said.size();
    }
    // With /CHECK alone there is no part to search for, so the loop above checks nothing. The
    // absence of both rows is asserted here instead.
    if (c.said.empty()) {
      EXPECT_EQ(report.text.find("Command line"), std::string::npos) << report.text;
      EXPECT_EQ(report.text.find("Options"), std::string::npos) << report.text;
    }
    EXPECT_EQ(report.stops, c.stops) << what << "\n" << report.text;
  }
}

TEST(CheckInstallation, ReportsTheRecordsOfEveryNode) {
  FakeHost host;
  InstallExample(host);
  // One byte a record: 1 released, 2 acknowledged, 3 with a hold requested, 4 released. A "1" in
  // record 2 is warned of, whereas the same byte in record 1 was no problem in the table above.
  host.files[kFlagFile] = "0120";
  // Has to come before the report is made. With the default of 2 nodes the records 3 and 4 asked
  // for below would not be served.
  SetInstallationNodes(4);
  const CheckReport report = CheckInstallation();
  // These lines are each searched for from the start, so unlike the tables above this list fixes
  // no order. The advice names /UP:4 because a release reaches from node 2 up to the number given,
  // and so covers both records that are warned of.
  for (const char* line : {"Record 3       0x32 \"2\"  hold requested\n",
                           "Record 4       0x30 \"0\"  released\n", "Warning: record 3 reads \"2\"",
                           "Warning: record 2 reads \"1\"", "eventsync /UP:4 on node 1"}) {
    EXPECT_NE(report.text.find(line), std::string::npos) << line << "\n" << report.text;
  }
}

}  // namespace
}  // namespace eventsync
