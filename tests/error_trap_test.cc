/*
 * Runs the whole program against a FakeHost and checks what an error leaves on the screen. Most
 * tests prepare the host's files, keys and failures first, call RunToEnd, and then read host.shown
 * and host.restored, since the host outlives the run. An error the trap can handle ends in a
 * message on row 12 and a key prompt on row 24. A second failure inside the trap ends in the fatal
 * report instead, whose address carries the error code in hexadecimal. The last test checks the
 * mapping from C++ exceptions to codes directly, without a host.
 */
#include "frame/error_trap.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "coordination/flag_file.h"
#include "fake_host.h"

namespace eventsync {
namespace {

// With no files in the host, OpenConfiguration answers kFileNotFound, which has its own wording
// instead of a number.
TEST(ErrorTrap, AMissingPcboardDatIsReportedByNameAndAKeyEndsTheProgram) {
  FakeHost host;
  host.keyboard = "\x03";  // Ctrl-C is a key like any other
  RunToEnd("/NODE:2");
  const Screen& s = host.shown;
  EXPECT_EQ(ColumnOf(s, 10, "Reading configuration.  Please wait"), 22);
  EXPECT_EQ(ColumnOf(s, 12, "I can't find PCBOARD.DAT"), 28);
  EXPECT_EQ(s.At(12, 28).attribute, 0x07);
  EXPECT_EQ(ColumnOf(s, 24, "Press any key to exit"), 30);
  EXPECT_EQ(s.At(24, 30).attribute, 0x8F) << "blinking bright white";
  EXPECT_EQ(s.At(24, 29).attribute, 0x07) << "the blanks keep the colours from before";
  EXPECT_TRUE(host.restored);
  EXPECT_TRUE(s.cursor_visible);
  EXPECT_EQ(s.row, 24);
  // The cursor rests just behind the prompt: it starts in column 30 and is 21 characters long, so
  // 30 + 21 = 51.
  EXPECT_EQ(s.column, 51);
  EXPECT_EQ(host.keyboard, "");
}

TEST(ErrorTrap, OtherCodesAreShownByNumber) {
  struct Case {
    std::string pcboard;
    std::string command_line;
    std::string row12;
    int column;
  } cases[] = {
      {"nothing here\r\n", "", "Error number : 62", 32},
      {"C:\\NET\\USERNET.DAT\r\n", "/DOWN:1E39", "Error number : 6", 32},
      {"C:\\NET\\USERNET.DAT\r\n", "/NODE:0", "Error number : 63", 32},
      {"C:\\NET\\USERNET.DAT\r\n", "/NODE:-1E10", "Error number : 6", 32},
      {std::string(40000, 'x'), "", "Error number : 5", 32},
  };
  // A fresh host for each case resets all layers, so no case sees the options or open files of the
  // one before.
  for (const Case& c : cases) {
    FakeHost host;
    host.files["PCBOARD.DAT"] = c.pcboard;
    host.keyboard_ended = true;  // redirected input at its end: no key can come
    RunToEnd(c.command_line);
    EXPECT_EQ(ColumnOf(host.shown, 12, c.row12), c.column) << c.command_line;
    EXPECT_TRUE(host.restored);
  }
}

TEST(ErrorTrap, AKeyTypedBeforeTheFailureEndsTheWaitAtItsFirstPoll) {
  FakeHost host;
  InstallExample(host);
  host.keyboard = "ab";
  RunToEnd("/NODE:0");
  EXPECT_EQ(host.keyboard, "");  // read in one go
  EXPECT_TRUE(host.restored);
  EXPECT_NE(RowText(host.shown, 10).find("Node number ...... : 0"), std::string::npos);
  EXPECT_EQ(host.files[kFlagFile], "") << "created, then the record number failed";
  EXPECT_EQ(host.closed.back(), kFlagFile) << "the trap closed the flag file";
}

// read_only refuses writes but not reads, so the program still finds the request and fails only
// when it answers it.
TEST(ErrorTrap, NodeModeReportReplacesRow12AndTheExitPrompt) {
  FakeHost host;
  InstallExample(host);
  host.files[kFlagFile] = "2";  // the request stands: the acknowledgement fails
  host.read_only = true;
  host.keyboard_ended = true;
  RunToEnd("/NODE:1");
  EXPECT_EQ(ColumnOf(host.shown, 12, "Error number : 75"), 32);
  EXPECT_EQ(RowText(host.shown, 12).find("Current time"), std::string::npos);
  EXPECT_EQ(ColumnOf(host.shown, 24, "Press any key to exit"), 30);
  EXPECT_EQ(ColumnOf(host.shown, 10, "Node number"), 25);
}

// close_failure is set at the first flag transfer, not at the start, so that any close before it
// still succeeds.
TEST(FatalReport, AFileThatCannotBeClosedInTheTrapEndsThroughTheFatalReport) {
  FakeHost host;
  InstallExample(host);
  host.clock = RunningClock({12, 0, 0, 0});
  host.keyboard = "typed ahead";  // dropped before the wait for a key
  host.keyboard_ended = true;
  host.files[kFlagFile] = "02";
  host.read_only = true;
  // The acknowledgement fails with the flag file open; closing it in the trap fails too.
  host.before_flag_access = [&](std::int64_t) { host.close_failure = 57; };
  RunToEnd("/NODE:2");
  // The report is searched for in all rows; the line ends keep a match from running over from one
  // row into the next.
  std::string text;
  for (int row = 1; row <= kRows; ++row) text += RowText(host.shown, row) + "\n";
  // The address holds the code of the second failure, not the first: 57 is 0x39.
  EXPECT_NE(text.find("Device I/O error in line 0 of module EVENTSYN at address 0000:0039"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Hit any key to return to system"), std::string::npos);
  EXPECT_TRUE(host.restored);
}

// The keyboard has ended here as in the test before, so it is console = false that removes the
// prompt.
TEST(FatalReport, AsksForNoKeyWhenTheConsoleIsRedirected) {
  FakeHost host;
  InstallExample(host);
  host.console = false;
  host.keyboard_ended = true;
  host.files[kFlagFile] = "02";
  host.read_only = true;
  host.before_flag_access = [&](std::int64_t) { host.close_failure = 57; };
  RunToEnd("/NODE:2");
  std::string text;
  for (int row = 1; row <= kRows; ++row) text += RowText(host.shown, row);
  EXPECT_NE(text.find("Device I/O error"), std::string::npos);
  EXPECT_EQ(text.find("Hit any key"), std::string::npos);
  EXPECT_TRUE(host.restored);
}

TEST(FatalReport, ExhaustedMemoryWhileTheTrapRunsEndsThroughTheFatalReport) {
  FakeHost host;  // no PCBOARD.DAT: the trap reports 53
  host.console = false;
  host.keyboard_ended = true;
  bool failed = false;
  // The hook runs before the host takes over the screen, so the prompt's first showing is lost. It
  // throws once only; otherwise a later screen that still had the prompt on row 24 would fail too.
  // Code 14 appears as 000E.
  host.on_show = [&](const Screen& screen) {
    if (!failed && RowText(screen, 24).find("Press any key to exit") != std::string::npos) {
      failed = true;
      throw std::bad_alloc();
    }
  };
  RunToEnd("");
  std::string text;
  for (int row = 1; row <= kRows; ++row) text += RowText(host.shown, row) + "\n";
  EXPECT_NE(text.find("Out of string space in line 0 of module EVENTSYN at address 0000:000E"),
            std::string::npos)
      << text;
  EXPECT_TRUE(host.restored) << "and the end as always, with exit code 0";
}

// The class alone does not decide: a system_error gives 14 or 255 depending on its error code, and
// out_of_range differs from length_error although both are logic errors.
TEST(FailureCode, NoMemoryOrNoThreadToBeHadIs14AndAnythingElse255) {
  EXPECT_EQ(FailureCode(std::bad_alloc()), ErrorCode::kOutOfStringSpace);
  EXPECT_EQ(FailureCode(std::length_error("text")), ErrorCode::kOutOfStringSpace);
  EXPECT_EQ(FailureCode(
                std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
            ErrorCode::kOutOfStringSpace);
  EXPECT_EQ(FailureCode(std::system_error(std::make_error_code(std::errc::not_enough_memory))),
            ErrorCode::kOutOfStringSpace);
  EXPECT_EQ(FailureCode(std::system_error(std::make_error_code(std::errc::invalid_argument))),
            ErrorCode::kUnprintableError);
  EXPECT_EQ(FailureCode(std::out_of_range("at")), ErrorCode::kUnprintableError);
}

}  // namespace
}  // namespace eventsync
