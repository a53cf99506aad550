// Lines appended to files by a thread of their own, one write each and in the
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

namespace eventsync {

class LineWriter {
 public:
  // Appends `line` (its line end included) to the file at `path`, with one write.
  using Append = ErrorCode (*)(const std::string& path, const std::string& line);

  explicit LineWriter(Append append) : append_(append) {}

  // Hands `line` over for the file at `path`; gives the first failure to write
  // a line so far, kNone when there was none. Never waits for a file.
  ErrorCode Hand(std::string_view path, std::string line);
  // Waits at most `limit` until every line handed over is written: the first
  // failure to write one, or kDeviceIoError when some are not written by then.
  ErrorCode Flush(std::chrono::nanoseconds limit);

 private:
  void Run();

  Append append_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::pair<std::string, std::string>> lines_;  // path, line
  bool writing_ = false;                                   // a line is being written
  bool started_ = false;
  ErrorCode failure_ = ErrorCode::kNone;
};

}  // namespace eventsync
