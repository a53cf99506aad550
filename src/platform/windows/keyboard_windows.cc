#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/keyboard.h"
#include "platform/system_seams.h"
#include "platform/windows/console_input_windows.h"
#include "platform/windows/console_keys_windows.h"
#include "platform/windows/display_windows.h"
#include "platform/windows/os_windows.h"
#include "terminal/keys.h"

namespace eventsync {
namespace {

// Keystrokes are the console's key events, or, where standard input is
// redirected, its bytes, decoded as a terminal's (keys.h) just as on other
// systems. Nothing ever waits: the console is read only as far as it holds
// events, a pipe only as far as it holds bytes.
class WindowsKeyboard final : public Keyboard {
 public:
  bool TakeKey(KeyText& key) override {
    TakeConsole();  // its input modes first, so that nothing is echoed or waits for a line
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

}  // namespace

Keyboard& SystemKeyboard() {
  static WindowsKeyboard keyboard;
  return keyboard;
}

}  // namespace eventsync
