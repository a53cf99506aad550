#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/system_seams.h"
#include "platform/wait.h"
#include "platform/windows/console_input_windows.h"
#include "platform/windows/console_keys_windows.h"
#include "platform/windows/display_windows.h"
#include "platform/windows/os_windows.h"

namespace eventsync {
namespace {

using std::chrono::nanoseconds;

// Windows reports a write made through the cache once the cache has passed it
// on, which may come late: even with notifications a local file is looked at
// again after this long, so that a report that comes late costs no more. On a
// network drive the caller's limit, which it keeps short, is the backstop.
constexpr nanoseconds kNotifiedReReadInterval = std::chrono::milliseconds(100);

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A local file whose folder gives no change notifications after all is looked
// at again after this long; a missing file whose folder gives none (it is
// missing too) after this long.
constexpr nanoseconds kUnwatchedInterval = std::chrono::milliseconds(2);
constexpr nanoseconds kUnwatchedFolderInterval = std::chrono::seconds(1);

// How a change of one open file is noticed: a change notification of its
// folder, which SMB servers send for a network drive too (when and whether is
// theirs to decide, so the caller's limit stays the backstop there).
struct Watch {
  std::uint64_t opening = 0;  // the watch's own number: 0 for none
  HANDLE notifications = INVALID_HANDLE_VALUE;
  bool remote = false;     // a network drive or a UNC path: the caller keeps the limit short
  bool folder = false;     // for a file that is to appear in the folder
  bool unwatched = false;  // local, but without notifications
};

// True when the console holds a key event at its front. The events in front of
// it that are no keys (a key let go, a modifier, the mouse, focus, a change of
// size) are taken out, so that they do not end the next sleep; a change of size
// ends this one, as the screen is then drawn anew.
bool ConsoleKeyWaiting(bool& resized) {
  const HANDLE input = StandardInputHandle();
  if (CtrlCPending()) return true;
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!PeekConsoleInputW(input, &record, 1, &got) || got == 0) return false;
    if (record.EventType == KEY_EVENT) {
      KeyText key;
      if (KeyOfEvent(record.Event.KeyEvent, key)) return true;
    } else if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      NoteResize();
      resized = true;
    }
    ReadConsoleInputW(input, &record, 1, &got);
  }
}

// The handles a sleep waits on, and which of them is the console's input.
struct Waited {
  HANDLE handles[4];
  DWORD count = 0;
  DWORD console = MAXDWORD;  // the index of the console's input, if it is waited for

  void Add(HANDLE handle) { handles[count++] = handle; }
};

// Adds to `waited` what tells of a key, or of standard input's bytes; false
// where the sleep is over at once, as something is to be read already.
bool AwaitInput(Waited& waited) {
  TakeConsole();
  switch (StandardInputKind()) {
    case InputKind::kConsole:
      // A Ctrl-C taken from the console but not yet by the keyboard. Events
      // the console holds are not looked at here: its input is signalled
      // while it holds any, and the wait looks at them then.
      if (CtrlCPending()) return false;
      waited.console = waited.count;
      waited.Add(StandardInputHandle());
      waited.Add(CtrlCEvent());
      break;
    case InputKind::kStream:
      // Bytes, or the stream's end, read ahead and not yet taken.
      waited.Add(StreamReadyEvent());
      break;
    case InputKind::kFile:
      return false;  // a file is always ready to be read, its end included
    case InputKind::kNone:
      break;
  }
  return true;
}

class WindowsWait final : public Wait {
 public:
  void Sleep(WakeOn wake, nanoseconds limit) override {
    Waited waited;
    if (wake.key && !AwaitInput(waited)) return;
    if (wake.watch && wake.watch->opening != 0 && !AwaitChange(*wake.watch, limit, waited)) {
      return;
    }
    bool timer_set = false;
    if (limit != kForever) {
      if (HANDLE due = Timer(limit)) {
        waited.Add(due);
        timer_set = true;
      }
    }
    WaitOn(waited, limit, timer_set);
  }

 private:
  // Adds to `waited` the notifications that tell of a change of the file that
  // `watch` watches, and shortens `limit` to how often it is looked at again
  // anyway; false where the watch begins only now. A watch begun now would
  // miss a change made since the caller last looked: the caller looks once
  // more first, and from then on nothing is missed.
  bool AwaitChange(const FileWatch& watch, nanoseconds& limit, Waited& waited) {
    if (!Watching(watch)) return false;
    if (watch_.unwatched) {
      limit = std::min(limit, watch_.folder ? kUnwatchedFolderInterval : kUnwatchedInterval);
    } else if (!watch_.remote) {
      limit = std::min(limit, kNotifiedReReadInterval);
    }
    if (watch_.notifications != INVALID_HANDLE_VALUE) waited.Add(watch_.notifications);
    return true;
  }

  // Waits until one of `waited` is signalled, a key is waiting or the screen
  // is resized, or `limit` has passed: by the timer among them where
  // `timer_set`, else by the wait's own timeout.
  void WaitOn(const Waited& waited, nanoseconds limit, bool timer_set) {
    const auto deadline =
        std::chrono::steady_clock::now() + (limit == kForever ? nanoseconds(0) : limit);
    for (;;) {
      DWORD timeout = INFINITE;
      if (limit != kForever && !timer_set) {
        // No timer to be had: the milliseconds left, rounded up.
        const auto left = std::max(nanoseconds(0), deadline - std::chrono::steady_clock::now());
        timeout = static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
      }
      if (waited.count == 0) {
        SleepEx(timeout, FALSE);
        return;
      }
      const DWORD ready = WaitForMultipleObjects(waited.count, waited.handles, FALSE, timeout);
      // A failed wait gives WAIT_FAILED, MAXDWORD: not the console, even when
      // `console` is MAXDWORD because it is not waited for.
      if (waited.console != MAXDWORD && ready == WAIT_OBJECT_0 + waited.console) {
        // Console input, but perhaps no key: events that are none are taken
        // out and the sleep goes on.
        bool resized = false;
        if (ConsoleKeyWaiting(resized) || resized) return;
        continue;
      }
      if (ready >= WAIT_OBJECT_0 && ready < WAIT_OBJECT_0 + waited.count &&
          waited.handles[ready - WAIT_OBJECT_0] == watch_.notifications) {
        FindNextChangeNotification(watch_.notifications);  // ready for the next change
      }
      return;
    }
  }

  // A timer due after `limit`, to the tenth of a microsecond where the system
  // has high-resolution timers; nullptr where none can be had (the wait then
  // has a timeout in milliseconds).
  HANDLE Timer(nanoseconds limit) {
    if (!timer_tried_) {
      timer_tried_ = true;
      // Under wine the wait's own timeout keeps to the millisecond, and a
      // timer would cost every sleep one more call to its server.
      if (UnderWine()) return nullptr;
      timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                      TIMER_ALL_ACCESS);
      if (!timer_) timer_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
    if (!timer_) return nullptr;
    LARGE_INTEGER due;
    due.QuadPart = -std::max<long long>(1, (limit.count() + 99) / 100);  // relative, 100 ns units
    return SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE) ? timer_ : nullptr;
  }

  // True when `watch` was already watched; else starts watching it. A file's
  // folder is watched alike whether the file is open or is to appear there.
  bool Watching(const FileWatch& watch) {
    if (watch.opening == watch_.opening) return true;
    if (watch_.notifications != INVALID_HANDLE_VALUE) {
      FindCloseChangeNotification(watch_.notifications);
    }
    watch_ = Watch{watch.opening};
    watch_.remote = watch.remote;
    watch_.folder = watch.folder;
    // Under wine a drive is a Unix folder, perhaps a network or FUSE mount,
    // whose notifications see nothing of other machines' writes: the files
    // take every file there as remote, and nothing is watched.
    if (!watch.place.empty() && !UnderWine()) {
      watch_.notifications = FindFirstChangeNotificationW(
          watch.place.c_str(), FALSE,
          FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME);
    }
    watch_.unwatched = !watch.remote && watch_.notifications == INVALID_HANDLE_VALUE;
    return false;
  }

  Watch watch_;
  HANDLE timer_ = nullptr;
  bool timer_tried_ = false;
};

}  // namespace

Wait& SystemWait() {
  static WindowsWait wait;
  return wait;
}

}  // namespace eventsync
