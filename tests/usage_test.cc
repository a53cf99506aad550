// The help words and --version on the fake host: the usage text or the version
// as plain text, no screen, no file, exit status 0.
#include "frame/usage.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_host.h"
#include "frame/options.h"

namespace eventsync {
namespace {

// TakeOptions hands back the words it did not take and leaves the rest of its result in Options(),
// so each case checks both. With "-h" and "/UP:2" the help flag is set and only "/UP:2" comes
// back. Near misses such as "--helpme" come back unchanged, without a refusal.
TEST(TakeOptions, TakesTheHelpWordsInAnyLetterCaseAndOnlyAsWholeWords) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> left;
    bool help;
    bool version;
  } cases[] = {
      {{"--help"}, {}, true, false},
      {{"-h", "/UP:2"}, {"/UP:2"}, true, false},
      {{"/?"}, {}, true, false},
      {{"--HELP", "-H"}, {}, true, false},
      {{"--version"}, {}, false, true},
      {{"--Version", "--help"}, {}, true, true},
      {{"--helpme", "-help", "/??", "x/?", "--version:1"},
       {"--helpme", "-help", "/??", "x/?", "--version:1"},
       false,
       false},
  };
  for (const Case& c : cases) {
    // The last case expects both flags false right after one that set both, so nothing may carry
    // over between cases.
    FakeHost host;
    EXPECT_EQ(TakeOptions(c.words), c.left) << c.words.front();
    EXPECT_EQ(Options().help, c.help) << c.words.front();
    EXPECT_EQ(Options().version, c.version) << c.words.front();
    EXPECT_TRUE(Options().refusals.empty()) << c.words.front();
  }
}

// A run on `words` in a folder without PCBOARD.DAT: what it printed, having
// drawn nothing and opened nothing, and ended with 0.
std::string PrintedBy(const std::vector<std::string>& words) {
  // The host has to exist before RunWords and outlive it, since its records are read afterwards.
  FakeHost host;
  RunWords(words);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
  EXPECT_EQ(host.exit_status, 0);
  EXPECT_EQ(host.show_calls, 0) << "no screen";
  EXPECT_FALSE(host.restored) << "the terminal was never taken";
  EXPECT_EQ(host.keyboard_reads, 0);
  EXPECT_TRUE(host.open_names.empty());
  return host.printed;
}

TEST(ShowUsage, EachHelpWordPrintsTheUsageTextWhateverElseTheLineHolds) {
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"-h"},
                                             {"/?"},
                                             {"/DOWN:2", "/?", "/ERRORLEVEL"},
                                             {"/TIMEOUT:abc", "--help"},
                                             {"/CHECK", "-h"},
                                             {"--version", "-h"}}) {
    // Full equality leaves no room for a complaint about "/TIMEOUT:abc" beside the text, and shows
    // that help wins over "--version".
    EXPECT_EQ(PrintedBy(words), kUsageText) << words.front();
  }
}

TEST(ShowUsage, TheTextNamesTheModesAndTheOptionsInLinesOf79AtMost) {
  for (const char* word : {"/DOWN:n", "/UP:n", "/NODE:n", "/CHECK", "/TIMEOUT:seconds",
                           "/ERRORLEVEL", "/LOG:path", "EVENTSYNC_DRIVE_C", "--help", "-h", "/?",
                           "--version", "eventsync /NODE:2", "eventsync /UP:2", "man eventsync"}) {
    EXPECT_NE(kUsageText.find(word), std::string_view::npos) << word;
  }
  std::istringstream lines{std::string(kUsageText)};
  // getline drops the newline, so 79 bytes pass and 80 fail. It also accepts an unterminated last
  // line, hence the separate check below.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  EXPECT_TRUE(kUsageText.ends_with("\n"));
}

TEST(ShowUsage, VersionPrintsTheNameAndTheVersion) {
  const std::string printed = PrintedBy({"--version", "/ERRORLEVEL"});
  EXPECT_EQ(printed, VersionText());
  // regex_match covers the whole string: "eventsync 1.2.3" with one newline passes, "eventsync
  // 1.2" does not.
  EXPECT_TRUE(std::regex_match(printed, std::regex("eventsync [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << printed;
}

}  // namespace
}  // namespace eventsync
