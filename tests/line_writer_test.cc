// The writer of the logs' lines: in order, never waiting for a file, and what
// it tells of lines not written.
#include "platform/line_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace eventsync {
namespace {

using namespace std::chrono_literals;

// What the appends of a test saw, and whether they are to hang.
std::vector<std::string> appended;
std::atomic<bool> hang{false};

ErrorCode Record(const LogFile& log, const std::string& line) {
  while (hang) std::this_thread::sleep_for(1ms);
  appended.push_back(log.path + ": " + line);
  return line == "refused\n" ? ErrorCode::kPathFileAccessError : ErrorCode::kNone;
}

bool StartThread(void (*run)(void*), void* argument) {
  std::thread(run, argument).detach();
  return true;
}

bool NoThread(void (*)(void*), void*) { return false; }

// The lines are handed over with their line ends: the writer adds none.
constexpr const char* kEnded = "";

TEST(LineWriter, WritesTheLinesInOrderAndKeepsTheFirstFailure) {
  appended.clear();
  // Never destroyed, as the systems' own: its thread outlives the test.
  LineWriter& writer = *new LineWriter(Record, StartThread, kEnded);
  EXPECT_EQ(writer.Hand(LogFile{"a.log", {}}, "one\n"), ErrorCode::kNone);
  writer.Hand(LogFile{"a.log", {}}, "refused\n");
  writer.Hand(LogFile{"a.log", {}}, "two\n");
  const LinesWritten written = writer.Flush(10s);
  EXPECT_TRUE(written.all);
  EXPECT_EQ(written.failure, ErrorCode::kPathFileAccessError);
  EXPECT_EQ(appended,
            (std::vector<std::string>{"a.log: one\n", "a.log: refused\n", "a.log: two\n"}));
}

TEST(LineWriter, EndsEachLineWithTheSystemsLineEnd) {
  appended.clear();
  LineWriter& writer = *new LineWriter(Record, StartThread, "\r\n");
  writer.Hand(LogFile{"a.log", {}}, "one");
  EXPECT_TRUE(writer.Flush(10s).all);
  EXPECT_EQ(appended, (std::vector<std::string>{"a.log: one\r\n"}));
}

TEST(LineWriter, TellsOfLinesThatAreNotWrittenInTime) {
  appended.clear();
  LineWriter& writer = *new LineWriter(Record, StartThread, kEnded);
  hang = true;  // a file server that does not answer
  EXPECT_EQ(writer.Hand(LogFile{"a.log", {}}, "one\n"), ErrorCode::kNone) << "never waits";
  const LinesWritten written = writer.Flush(20ms);
  EXPECT_FALSE(written.all);
  EXPECT_EQ(written.failure, ErrorCode::kNone);
  hang = false;
  EXPECT_TRUE(writer.Flush(10s).all);
}

TEST(LineWriter, WithoutAThreadWritesNothingAndSays14) {
  appended.clear();
  LineWriter writer(Record, NoThread, kEnded);
  EXPECT_EQ(writer.Hand(LogFile{"a.log", {}}, "one\n"), ErrorCode::kOutOfStringSpace);
  const LinesWritten written = writer.Flush(10s);
  EXPECT_TRUE(written.all) << "nothing is left to wait for";
  EXPECT_EQ(written.failure, ErrorCode::kOutOfStringSpace);
  EXPECT_TRUE(appended.empty());
}

}  // namespace
}  // namespace eventsync
