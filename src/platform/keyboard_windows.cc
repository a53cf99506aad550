#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/console_keys_windows.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/os_windows.h"
#include "platform/terminal_windows.h"

namespace eventsync {
namespace {

// Keystrokes are the console's key events, or, where standard input is
// redirected, its bytes, decoded as a terminal's (keys.h) just as on other
// systems. Nothing ever waits: the console is read only as far as it holds
// events, a pipe only as far as it holds bytes.
class WindowsKeyboard final : public Keyboard {
 public:
  bool TakeKey(KeyText& key) override {
    if (StandardInputKind() == InputKind::kConsole) {
      FillFromConsole();
      if (count_ == 0) return false;
      key = keys_[first_];
      first_ = (first_ + 1) % keys_.size();
      --count_;
      return true;
    }
    FillFromBytes();
    return bytes_.Take(key);
  }

  bool Ended() override {
    if (StandardInputKind() == InputKind::kNone) return true;
    return ended_ && bytes_.Empty();
  }

 private:
  void Push(const KeyText& key) {
    keys_[(first_ + count_) % keys_.size()] = key;
    ++count_;
  }

  // Takes the events the console holds, as far as there is room for their keys.
  void FillFromConsole() {
    const HANDLE input = StandardInputHandle();
    while (count_ < keys_.size() && TakeCtrlC()) Push(KeyText{{3, 0}, 1});
    while (count_ < keys_.size()) {
      DWORD waiting = 0;
      if (!GetNumberOfConsoleInputEvents(input, &waiting) || waiting == 0) return;
      INPUT_RECORD records[16];
      const DWORD want = static_cast<DWORD>(
          std::min<std::size_t>({std::size(records), keys_.size() - count_, waiting}));
      DWORD got = 0;
      if (!ReadConsoleInputW(input, records, want, &got) || got == 0) return;
      for (DWORD i = 0; i < got; ++i) Take(records[i]);
    }
  }

  void Take(const INPUT_RECORD& record) {
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      NoteResize();
      return;
    }
    if (record.EventType != KEY_EVENT) return;  // mouse, focus, menu: no keys
    const KEY_EVENT_RECORD& event = record.Event.KeyEvent;
    KeyText key;
    if (!KeyOfEvent(event, key)) return;
    // A key held down: each repeat is a keystroke, as far as they fit.
    for (WORD i = 0; i < std::max<WORD>(event.wRepeatCount, 1) && count_ < keys_.size(); ++i) {
      Push(key);
    }
  }

  // Redirected input: what the stream's reader has brought, or the next bytes
  // of a file.
  void FillFromBytes() {
    const std::span<std::uint8_t> room = bytes_.Room();
    if (ended_ || room.empty()) return;
    if (StandardInputKind() == InputKind::kStream) {
      bytes_.Added(TakeStreamBytes(room.data(), room.size(), ended_));
      return;
    }
    DWORD got = 0;
    if (!ReadFile(StandardInputHandle(), room.data(), static_cast<DWORD>(room.size()), &got,
                  nullptr) ||
        got == 0) {
      // Redirected input at its end, or input that fails: no keystroke can
      // come from it any more.
      ended_ = true;
      return;
    }
    bytes_.Added(got);
  }

  std::array<KeyText, 32> keys_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  KeyBytes bytes_;
  bool ended_ = false;
};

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

HANDLE StreamReadyEvent() { return TheStreamReader().Ready(); }

std::size_t TakeStreamBytes(std::uint8_t* room, std::size_t capacity, bool& ended) {
  return TheStreamReader().Take(room, capacity, ended);
}

Keyboard& SystemKeyboard() {
  static WindowsKeyboard keyboard;
  return keyboard;
}

}  // namespace eventsync
