// Lines appended to logs by a thread of their own, one write each and in the
// order they were handed over, so that whoever hands them over never waits for
// a file: a log on a file server that does not answer must not hold up the
// event it tells of. Each system's files write the logs through one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/failure.h"
#include "platform/files.h"

namespace eventsync {

class LineWriter {
 public:
  // Appends `line` (its line end included) to `log`, with one write.
  using Append = ErrorCode (*)(const LogFile& log, const std::string& line);
  // Starts `run(argument)` on a thread of its own, as the system starts the
  // program's threads; false when no thread can be had.
  using StartThread = bool (*)(void (*run)(void*), void* argument);

  // Each line handed over is ended with `line_end`, the system's ("\n",
  // "\r\n"); empty where the lines come ended.
  LineWriter(Append append, StartThread start, std::string_view line_end)
      : append_(append), start_(start), line_end_(line_end) {}

  // Hands `line` over for `log`, the line end appended; gives the first
  // failure to write a line so far, kNone when there was none. Never waits for
  // a file. Where no thread can be had to write them, no line is written: that
  // is error 14, as for any memory that cannot be had.
  ErrorCode Hand(const LogFile& log, std::string_view line);
  // Waits at most `limit` until every line handed over is written, or has failed.
  LinesWritten Flush(std::chrono::nanoseconds limit);

 private:
  static void Run(void* writer);
  void WriteLines();

  Append append_;
  StartThread start_;
  std::string line_end_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::pair<LogFile, std::string>> lines_;
  bool writing_ = false;  // a line is being written
  bool started_ = false;
  bool no_thread_ = false;  // no thread could be had to write the lines
  ErrorCode failure_ = ErrorCode::kNone;
};

}  // namespace eventsync
