// The manual page and the README list the error codes that the program can
// report; these checks keep both in step with the program's own table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"

namespace eventsync {
namespace {

// A file of the source tree, found from this file's own place in it.
std::vector<std::string> LinesOf(const char* relative_path) {
  std::filesystem::path path =
      std::filesystem::path(__FILE__).parent_path().parent_path() / relative_path;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::pair<int, std::string>> ProgramTable() {
  std::vector<std::pair<int, std::string>> table;
  for (const ErrorMessage& message : kErrorMessages)
    table.emplace_back(Number(message.code), std::string(message.text));
  return table;
}

TEST(ManPage, DiagnosticsListEveryCodeOfTheProgramWithItsMessage) {
  std::vector<std::string> page = LinesOf("man/eventsync.1");

  // ".It Sy 75 Pq Path/File access error" in the DIAGNOSTICS section.
  const std::regex entry(R"(\.It Sy (\d+) Pq (.+))");
  std::vector<std::pair<int, std::string>> listed;
  bool in_diagnostics = false;
  for (const std::string& line : page) {
    if (line.starts_with(".Sh ")) in_diagnostics = line == ".Sh DIAGNOSTICS";
    std::smatch match;
    if (in_diagnostics && std::regex_match(line, match, entry))
      listed.emplace_back(std::stoi(match[1]), match[2]);
  }
  EXPECT_EQ(listed, ProgramTable()) << "the codes under DIAGNOSTICS, in ascending order";

  // Wherever else the page names an error by its number, the program has it.
  std::set<int> known;
  for (const auto& [code, text] : ProgramTable()) known.insert(code);
  const std::regex mention(R"([Ee]rror (\d+))");
  for (const std::string& line : page) {
    for (std::sregex_iterator it(line.begin(), line.end(), mention), end; it != end; ++it) {
      EXPECT_TRUE(known.contains(std::stoi((*it)[1]))) << line;
    }
  }
}

TEST(Readme, ErrorTableListsTheSameCodesAsTheProgram) {
  // The table under the header "| error | meaning |"; a row may name several
  // codes ("| 68, 71, 72 | ... |").
  std::vector<std::string> readme = LinesOf("README.md");
  std::set<int> listed;
  bool in_table = false;
  for (const std::string& line : readme) {
    if (line == "| error | meaning |") {
      in_table = true;
    } else if (in_table && !line.starts_with("|")) {
      break;
    } else if (in_table && !line.starts_with("|---")) {
      std::istringstream codes(line.substr(1, line.find('|', 1) - 1));
      for (std::string code; std::getline(codes, code, ',');) listed.insert(std::stoi(code));
    }
  }
  std::set<int> known;
  for (const auto& [code, text] : ProgramTable()) known.insert(code);
  EXPECT_EQ(listed, known);
}

}  // namespace
}  // namespace eventsync
