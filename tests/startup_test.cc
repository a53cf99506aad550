/*
 * Runs the startup path on a fake host and judges it by what it leaves behind: the screen, the
 * node number and the names of the opened files. The FakeHost must stand, with its files and keys,
 * before RunToEnd is called, because the run works on it. RunOn wraps this for the option tables
 * and reads the mode back from rows 10 and 12.
 */
#include "frame/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coordination/nodes.h"
#include "fake_host.h"
#include "platform/failure.h"

namespace eventsync {
namespace {

using namespace std::string_literals;

TEST(ReadCommandText, JoinsCapitalisesTrimsTheFrontAndCutsAtCarriageReturnOrZero) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"/node:2"}, "/NODE:2"},
      {{"  /Up:2  "}, "/UP:2  "},  // trailing blanks stay
      {{"/NODE:1", "/DOWN:2"}, "/NODE:1 /DOWN:2"},
      {{"\t/up:2"}, "\t/UP:2"},  // a tab is no blank
      {{"/node:\xe9x"}, "/NODE:\xe9X"},
      {{"/up:2\r/node:1"}, "/UP:2"},
      {{"/up:2"s + '\0' + "x"}, "/UP:2"},
      {{"   "}, ""},
  };
  // Only ASCII letters are capitalised: in "/node:\xe9x" the byte E9 stays as it is, while the x
  // after it becomes X.
  for (const Case& c : cases) EXPECT_EQ(ReadCommandText(c.arguments), c.text);
}

// What a run on `command_line` did, as the screen shows it.
struct Outcome {
  std::string mode;  // "node", "hold", "release" or "none"
  float node_number;
  std::string row12;
};

Outcome RunOn(const std::string& command_line) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "22";  // node mode acknowledges at once
  host.keyboard = "x";           // and every wait ends at its first poll
  RunToEnd(command_line);
  std::string row10 = TrimmedRow(host.shown, 10);
  std::string row12 = TrimmedRow(host.shown, 12);
  // An error text on row 12 matches none of these, so a failed run counts as "none"; tests of
  // errors compare row12 instead.
  std::string mode = row10.starts_with("Node number")    ? "node"
                     : row12.starts_with("Waiting")      ? "hold"
                     : row12.ends_with("cleared to run") ? "release"
                                                         : "none";
  return {mode, NodeNumber(), row12};
}

// The order NODE, DOWN, UP decides, not the place in the line: "/UP:2 /NODE:1" runs as node 1.
// Numbers above 2 come back as 2 here, as &H10 (16) does, but -1 and 1.5 stay.
TEST(Startup, TheFirstOptionOfTheTableChoosesTheModeAndItsNumber) {
  struct Case {
    std::string command_line;
    std::string mode;
    float node_number;
  } cases[] = {
      {"/node:2", "node", 2},
      {"/Node:2", "node", 2},
      {"  /UP:2", "release", 2},
      {"/NODE:5", "node", 2},
      {"/DOWN:9", "hold", 2},
      {"/UP:3", "release", 2},
      {"/DOWN:2", "hold", 2},
      {"/NODE:-1", "node", -1},
      {"/NODE:1.5", "node", 1.5f},
      {"/DOWN:x", "hold", 0},
      {"/UP:2 /NODE:1", "node", 1},
      {"/NODE:1 /DOWN:2", "node", 1},
      {"/DOWN:2 /UP:2", "hold", 2},
      {"/UP:2 /DOWN:2", "hold", 2},
      {"X/UP:2", "release", 2},
      {"/NODE :2", "none", 0},
      {"NODE:2", "none", 0},
      {"/NODE2", "none", 0},
      {"", "none", 0},
      {"/DOWN:&H10", "hold", 2},
      {"/UP:1.9999999", "release", 1.9999999f},
  };
  for (const Case& c : cases) {
    Outcome outcome = RunOn(c.command_line);
    EXPECT_EQ(outcome.mode, c.mode) << c.command_line;
    // The comparison is exact on purpose: 1.9999999 must stay the nearest single below 2 and not
    // become 2.
    EXPECT_EQ(outcome.node_number, c.node_number) << c.command_line;
  }
}

TEST(Startup, AValueBeyondTheSingleRangeFailsWith6BeforeAnyMode) {
  Outcome outcome = RunOn("/DOWN:1E39");
  EXPECT_EQ(outcome.row12, "Error number : 6");
  // 1E39 passes the largest single, about 3.4E38; 1E400 passes even a double's range and must
  // still give the same code.
  EXPECT_EQ(RunOn("/DOWN:1E400").row12, "Error number : 6");
  EXPECT_EQ(RunOn("/NODE:5%").mode, "node") << "5% is a fine integer";
  EXPECT_EQ(RunOn("/NODE:5.0%").row12, "Error number : 13");
}

TEST(Startup, DrawsTheBannerAndEndsQuietlyWithoutAnOption) {
  FakeHost host;
  InstallExample(host);
  // The standard streams are readied first, before any screen or file.
  host.on_show = [&](const Screen&) { EXPECT_EQ(host.begun, 1); };
  RunToEnd("/NODE2");
  EXPECT_EQ(host.begun, 1);
  const Screen& s = host.shown;
  // RowText counts from 0 and At from 1, so offset 21 is column 22, the cell whose colour is
  // checked next.
  EXPECT_EQ(RowText(s, 1).substr(21, 35), "Event monitoring and control system");
  EXPECT_EQ(s.At(1, 22).attribute, 0x0B);
  EXPECT_EQ(RowText(s, 3).substr(33, 13), "Version 1.00\xe1");
  EXPECT_EQ(s.At(3, 46).attribute, 0x0B);
  EXPECT_NE(TrimmedRow(s, 2), "");
  for (int column = 1; column <= kColumns; ++column) {
    EXPECT_EQ(s.At(10, column), (Cell{' ', 0x0E})) << "row 10 blanked in 14 on 0";
  }
  EXPECT_EQ(TrimmedRow(s, 12), "");
  EXPECT_EQ(s.row, 22);
  EXPECT_EQ(s.column, 1);
  EXPECT_TRUE(s.cursor_visible);
  EXPECT_TRUE(host.restored);
  EXPECT_EQ(host.open_names, std::vector<std::string>{"PCBOARD.DAT"}) << "no flag file";
}

TEST(Startup, TheConfigurationIsReadBeforeTheCommandLine) {
  FakeHost host;  // no PCBOARD.DAT
  host.keyboard_ended = true;
  RunToEnd("/UP:2");
  EXPECT_EQ(TrimmedRow(host.shown, 12), "I can't find PCBOARD.DAT");
  EXPECT_EQ(TrimmedRow(host.shown, 10), "Reading configuration.  Please wait");
  // Had the run got as far as the command line, this would be "/UP:2".
  EXPECT_EQ(CommandText(), "") << "the command line is not read";
}

}  // namespace
}  // namespace eventsync
