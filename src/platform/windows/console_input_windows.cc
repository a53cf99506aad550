#include "platform/windows/console_input_windows.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace eventsync {
namespace {

InputKind KindOf(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return InputKind::kNone;
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) return InputKind::kConsole;
  switch (GetFileType(handle)) {
    case FILE_TYPE_PIPE:
    case FILE_TYPE_CHAR:
      return InputKind::kStream;
    case FILE_TYPE_DISK:
      return InputKind::kFile;
    default:
      return InputKind::kNone;
  }
}

// Ctrl-C control events not yet taken as keys; the control handler runs on a
// thread of its own.
std::atomic<int> ctrl_c_count{0};

// The stream's reader: one thread that waits in ReadFile and keeps what comes
// until the keyboard takes it.
class StreamReader {
 public:
  StreamReader() {
    InitializeCriticalSection(&lock_);
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    room_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE thread = CreateThread(nullptr, 64 * 1024, Run, this, 0, nullptr);
    if (thread) {
      CloseHandle(thread);
    } else {
      ended_ = true;  // no thread, no keys: the input counts as ended
      SetEvent(ready_);
    }
  }

  HANDLE Ready() const { return ready_; }

  std::size_t Take(std::uint8_t* room, std::size_t capacity, bool& ended) {
    EnterCriticalSection(&lock_);
    const std::size_t count = std::min(capacity, waiting_.size());
    std::copy_n(waiting_.begin(), count, room);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
    if (waiting_.empty()) {
      if (ended_) {
        ended = true;
      } else {
        ResetEvent(ready_);
      }
    }
    if (waiting_.size() < kCapacity) SetEvent(room_);
    LeaveCriticalSection(&lock_);
    return count;
  }

 private:
  static constexpr std::size_t kCapacity = 4096;

  static DWORD WINAPI Run(void* self) {
    static_cast<StreamReader*>(self)->Read();
    return 0;
  }

  void Read() {
    const HANDLE input = StandardInputHandle();
    std::uint8_t buffer[256];
    for (;;) {
      WaitForSingleObject(room_, INFINITE);
      DWORD got = 0;
      const bool read = ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0;
      EnterCriticalSection(&lock_);
      if (read) {
        waiting_.insert(waiting_.end(), buffer, buffer + got);
        if (waiting_.size() >= kCapacity) ResetEvent(room_);
      } else {
        // The writer has gone, or the stream fails: no keystroke can come
        // from it any more.
        ended_ = true;
      }
      SetEvent(ready_);
      LeaveCriticalSection(&lock_);
      // Ended, the thread sleeps until the process ends, rather than end
      // itself: under wine, a thread that ends while the process ends can get
      // the whole process killed instead of ended with its exit code.
      if (!read) Sleep(INFINITE);
    }
  }

  CRITICAL_SECTION lock_;
  HANDLE ready_ = nullptr;
  HANDLE room_ = nullptr;  // signalled while the buffer takes more
  std::vector<std::uint8_t> waiting_;
  bool ended_ = false;
};

StreamReader& TheStreamReader() {
  static StreamReader reader;
  return reader;
}

}  // namespace

HANDLE StandardInputHandle() {
  static const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  return input;
}

InputKind StandardInputKind() {
  static const InputKind kind = KindOf(StandardInputHandle());
  return kind;
}

HANDLE StreamReadyEvent() { return TheStreamReader().Ready(); }

std::size_t TakeStreamBytes(std::uint8_t* room, std::size_t capacity, bool& ended) {
  return TheStreamReader().Take(room, capacity, ended);
}

void NoteCtrlC() {
  // A keystroke like any other where the keys come from the console.
  if (StandardInputKind() != InputKind::kConsole) return;
  ++ctrl_c_count;
  SetEvent(CtrlCEvent());
}

HANDLE CtrlCEvent() {
  static const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

bool TakeCtrlC() {
  int count = ctrl_c_count.load();
  while (count > 0 && !ctrl_c_count.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0;
}

bool CtrlCPending() { return ctrl_c_count.load() > 0; }

}  // namespace eventsync
