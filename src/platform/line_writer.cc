#include "platform/line_writer.h"

namespace eventsync {

ErrorCode LineWriter::Hand(const LogFile& log, std::string_view line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!started_) {
    started_ = true;
    // Never joined: the process ends without waiting for it, and a write that
    // a frozen server leaves waiting keeps nothing else waiting.
    if (!start_(Run, this)) {
      no_thread_ = true;
      failure_ = ErrorCode::kOutOfStringSpace;
    }
  }
  if (no_thread_) return failure_;  // nothing would write it
  std::string ended(line);
  ended += line_end_;
  lines_.emplace_back(log, std::move(ended));
  changed_.notify_all();
  return failure_;
}

LinesWritten LineWriter::Flush(std::chrono::nanoseconds limit) {
  std::unique_lock<std::mutex> hold(lock_);
  const bool all = changed_.wait_for(hold, limit, [this] { return lines_.empty() && !writing_; });
  return LinesWritten{failure_, all};
}

void LineWriter::Run(void* writer) { static_cast<LineWriter*>(writer)->WriteLines(); }

void LineWriter::WriteLines() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return !lines_.empty(); });
    auto [log, line] = std::move(lines_.front());
    lines_.pop_front();
    writing_ = true;
    hold.unlock();
    const ErrorCode failure = append_(log, line);
    hold.lock();
    writing_ = false;
    if (failure_ == ErrorCode::kNone) failure_ = failure;
    changed_.notify_all();
  }
}

}  // namespace eventsync
