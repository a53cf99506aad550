/*
 * Feeds texts of PCBOARD.DAT to the search for USERNET.DAT and checks the folder made from the
 * line found, or the error number. LookUp runs one text through FindNetDir on a fake host of its
 * own; NetDir() is read after that host is gone, as the result outlives it. LookUpNetDir gives the
 * same findings as a value, raises nothing and leaves NetDir alone. The last tests hold the
 * reading of lines to a greatest length and to few reads.
 */
#include "frame/configuration.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "coordination/flag_file.h"
#include "fake_host.h"
#include "platform/failure.h"

namespace eventsync {
namespace {

using namespace std::string_literals;

// The code FindNetDir fails with on `pcboard`, or 0 when it sets NetDir.
int LookUp(const std::string& pcboard) {
  FakeHost host;
  host.files["PCBOARD.DAT"] = pcboard;
  try {
    FindNetDir();
  } catch (const Failure& failure) {
    // Returns before the checks on closing below, since a raise leaves the file open in slot 1.
    return Number(failure.code);
  }
  EXPECT_EQ(FileSlot1(), kNoFile) << "the file is closed after the lookup";
  EXPECT_EQ(host.closed.size(), 1u);
  return 0;
}

// NetDir is the text in front of the name, with a backslash added unless it already ends in one.
// "C:" becomes "C:\", an empty text becomes "\", and "D:/PCB/" becomes "D:/PCB/\", as a slash does
// not count.
TEST(FindNetDir, TakesTheTextInFrontOfTheFirstUsernetDat) {
  struct Case {
    std::string pcboard;
    std::string net_dir;
  } cases[] = {
      {"C:\\PCB\\USERNET.DAT\r\n", "C:\\PCB\\"},
      {"C:\\PCB\\MAIN\\USERNET.DAT   remark\r\n", "C:\\PCB\\MAIN\\"},
      {"USERNET.DAT\r\n", "\\"},
      {"C:USERNET.DAT\r\n", "C:\\"},
      {"D:/PCB/USERNET.DAT\r\n", "D:/PCB/\\"},
      {"  C:\\PCB\\USERNET.DAT\r\n", "  C:\\PCB\\"},
      {"first\r\nC:\\A\\USERNET.DAT\r\nC:\\B\\USERNET.DAT\r\n", "C:\\A\\"},
      {"one\ntwo\nC:\\PCB\\USERNET.DAT\n", "one\ntwo\nC:\\PCB\\"},  // line feeds are text
      {"C:\\P\0CB\\USERNET.DAT\r\n"s, "C:\\PCB\\"},                 // zero bytes dropped
      {"x\r\nC:\\PCB\\USERNET.DAT", "C:\\PCB\\"},                   // last line, no CR
      {"x\rC:\\PCB\\USERNET.DAT\r", "C:\\PCB\\"},                   // CR alone ends a line
      {"x\n\rC:\\USERNET.DAT\r\n", "x\n\rC:\\"},                    // CR after LF is text
      {"x\r\r\nC:\\USERNET.DAT\r\n", "C:\\"},                       // an empty line between
      {"x\rUSERNET.DAT", "\\"},
      {"x\r\0\nC:\\USERNET.DAT\r\n"s, "C:\\"},  // dropped between CR and LF too
      {"x\n\0\rC:\\USERNET.DAT\r\n"s, "x\n\rC:\\"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(LookUp(c.pcboard), 0) << c.pcboard;
    EXPECT_EQ(NetDir(), c.net_dir) << c.pcboard;
  }
}

// The name is matched in capitals only, and a 0x1A byte ends the file, so the good line behind it
// is not seen. The literal is split after \x1a because the C would be read as another hex digit.
TEST(FindNetDir, FailsWith62WhenNoLineNamesIt) {
  for (const std::string& pcboard : {""s, "\r\n"s, "c:\\pcb\\usernet.dat\r\n"s,
                                     "x\r\n\x1a"
                                     "C:\\PCB\\USERNET.DAT\r\n"s,
                                     "\x1a"s}) {
    EXPECT_EQ(LookUp(pcboard), 62) << pcboard;
  }
}

TEST(FindNetDir, AMissingFileFailsWith53) {
  FakeHost host;
  EXPECT_THROW(
      {
        try {
          FindNetDir();
        } catch (const Failure& failure) {
          EXPECT_EQ(Number(failure.code), 53);
          // Raised again so that EXPECT_THROW sees it; without this the test would fail for want
          // of an exception.
          throw;
        }
      },
      Failure);
}

TEST(LookUpNetDir, ReportsTheLineAndTheFailureWithoutRaising) {
  struct Case {
    std::optional<std::string> pcboard;  // none: no PCBOARD.DAT
    int failure;
    std::string line;
    std::size_t line_number;
    std::string net_dir;
  } cases[] = {
      {"*** PCBoard ***\r\nSYSOP\r\nC:\\PCB\\USERNET.DAT  the nodes\r\nC:\\X\\USERNET.DAT\r\n", 0,
       "C:\\PCB\\USERNET.DAT  the nodes", 3, "C:\\PCB\\"},
      {"USERNET.DAT", 0, "USERNET.DAT", 1, "\\"},
      {std::nullopt, 53, "", 0, ""},
      {"SYSOP\r\nc:\\pcb\\usernet.dat\r\n", 62, "", 0, ""},
      {std::string(40000, 'x'), 5, "", 0, ""},
  };
  for (const Case& c : cases) {
    FakeHost host;
    if (c.pcboard) host.files["PCBOARD.DAT"] = *c.pcboard;
    const NetDirLookup found = LookUpNetDir();
    EXPECT_EQ(Number(found.failure), c.failure) << c.line;
    EXPECT_EQ(found.line, c.line);
    EXPECT_EQ(found.line_number, c.line_number) << c.line;
    EXPECT_EQ(found.net_dir, c.net_dir);
    EXPECT_EQ(NetDir(), "") << "NetDir is FindNetDir's to set";
    // After a failure the file waits in the slot for its closing, as after a raise.
    const bool left_open = c.failure != 0 && c.pcboard;
    EXPECT_EQ(FileSlot1() != kNoFile, left_open) << c.line;
    CloseFileSlot1();
    EXPECT_EQ(host.closed.size(), c.pcboard ? 1u : 0u) << c.line;
  }
}

TEST(ReadTextLine, ALineMayGrowTo32767BytesAndNoFurther) {
  // USERNET.DAT has 11 characters, so the line is exactly 32767 long. NetDir is then the 32756
  // bytes in front of the name and one added backslash, 32757 in all.
  EXPECT_EQ(LookUp(std::string(32767 - 11, 'x') + "USERNET.DAT"), 0);
  EXPECT_EQ(NetDir().size(), 32767u - 11 + 1);
  EXPECT_EQ(LookUp(std::string(32768, 'x') + "\r\nUSERNET.DAT"), 5);
  // A longer line of zero bytes is no longer line: they are dropped.
  EXPECT_EQ(LookUp(std::string(100000, '\0') + "USERNET.DAT"), 0);
}

TEST(ReadTextLine, ReadsThroughABufferNotAByteAtATime) {
  FakeHost host;
  host.files["PCBOARD.DAT"] = std::string(20000, 'x') + "\r\nUSERNET.DAT\r\n";
  FindNetDir();
  EXPECT_EQ(NetDir(), "\\");
  // The file is 20015 bytes long, so 20 reads allow about 1000 bytes each.
  EXPECT_LE(host.configuration_reads, 20) << "about 20 kB in a few reads";
}

}  // namespace
}  // namespace eventsync
