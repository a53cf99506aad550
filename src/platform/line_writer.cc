#include "platform/line_writer.h"

#include <thread>

namespace eventsync {

ErrorCode LineWriter::Hand(std::string_view path, std::string line) {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.emplace_back(std::string(path), std::move(line));
  if (!started_) {
    started_ = true;
    // Never joined: the process ends without waiting for it, and a write that
    // a frozen server leaves waiting keeps nothing else waiting.
    std::thread([this] { Run(); }).detach();
  }
  changed_.notify_all();
  return failure_;
}

ErrorCode LineWriter::Flush(std::chrono::nanoseconds limit) {
  std::unique_lock<std::mutex> hold(lock_);
  const bool written =
      changed_.wait_for(hold, limit, [this] { return lines_.empty() && !writing_; });
  if (failure_ != ErrorCode::kNone) return failure_;
  return written ? ErrorCode::kNone : ErrorCode::kDeviceIoError;
}

void LineWriter::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return !lines_.empty(); });
    auto [path, line] = std::move(lines_.front());
    lines_.pop_front();
    writing_ = true;
    hold.unlock();
    const ErrorCode failure = append_(path, line);
    hold.lock();
    writing_ = false;
    if (failure_ == ErrorCode::kNone) failure_ = failure;
    changed_.notify_all();
  }
}

}  // namespace eventsync
