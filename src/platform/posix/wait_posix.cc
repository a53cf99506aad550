#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "platform/posix/display_posix.h"
#include "platform/system_seams.h"
#include "platform/wait.h"

namespace eventsync {
namespace {

using std::chrono::nanoseconds;

// A local file whose notifications cannot be had after all (a limit reached,
// no /proc) is looked at again after this long; a folder that cannot be
// watched (it is gone too) after this long.
constexpr nanoseconds kUnwatchedInterval = std::chrono::milliseconds(2);
constexpr nanoseconds kUnwatchedFolderInterval = std::chrono::seconds(1);

// What the kernel is to tell of: of an open file, a write, and the file
// deleted, renamed away or replaced by another renamed over it (a link
// removed is a change of its attributes); of a folder, a file made, linked or
// renamed into it, and the folder itself gone.
constexpr std::uint32_t kFileChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF;
constexpr std::uint32_t kFolderChanges =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// How a change is noticed: a change notification from the kernel, which sees
// every write made on this machine (a local file server's too). On network
// and FUSE file systems nothing tells: the caller looks again when the
// sleep's limit, which it keeps short, has passed.
struct Watch {
  std::uint64_t opening = 0;  // the watch's own number: 0 for none
  int notifications = -1;
  bool remote = false;     // the caller's limit is all there is
  bool folder = false;     // a folder's, for a file that is to appear
  bool unwatched = false;  // local, but without notifications
};

class PosixWait final : public Wait {
 public:
  // A deferred termination signal ends the run here, on the program's own
  // thread: one that came while it worked before the sleep, one that comes in
  // it as the sleep ends.
  void Sleep(WakeOn wake, nanoseconds limit) override {
    pollfd sources[2];
    nfds_t count = 0;
    if (wake.key) sources[count++] = {STDIN_FILENO, POLLIN, 0};
    int notifications = -1;
    if (wake.watch && wake.watch->opening != 0) {
      // A watch begun now would miss a change made since the caller last looked:
      // the caller looks once more first, and from then on nothing is missed.
      if (!Watching(*wake.watch)) return;
      if (watch_.unwatched) {
        const nanoseconds interval = watch_.folder ? kUnwatchedFolderInterval : kUnwatchedInterval;
        if (limit > interval) limit = interval;
      } else if (!watch_.remote) {
        notifications = watch_.notifications;
        sources[count++] = {notifications, POLLIN, 0};
      }
    }
    timespec timeout{};
    if (limit != kForever) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
      timeout.tv_sec = static_cast<time_t>(seconds.count());
      timeout.tv_nsec = static_cast<long>((limit - seconds).count());
    }
    // The signals the terminal answers, and from here the deferred ones, come
    // through only in ppoll, so one that came just before is not lost: it
    // ends the sleep at once.
    const DeferredSignalsHeld held;
    EndOnDeferredSignal();
    const int ready = ppoll(sources, count, limit == kForever ? nullptr : &timeout, &SleepMask());
    EndOnDeferredSignal();
    if (ready > 0 && notifications >= 0) Drain();
  }

 private:
  // True when `watch` was already watched; else starts watching it.
  bool Watching(const FileWatch& watch) {
    if (watch.opening == watch_.opening) return true;
    Forget();
    watch_ = Watch{watch.opening, -1, watch.remote, watch.folder};
    if (!watch_.remote) {
      watch_.notifications = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (watch_.notifications < 0 ||
          inotify_add_watch(watch_.notifications, watch.place.c_str(),
                            watch.folder ? kFolderChanges : kFileChanges) < 0) {
        // No notifications to be had (a limit reached, no /proc, no folder):
        // look at intervals.
        Forget();
        watch_ = Watch{watch.opening, -1, false, watch.folder, true};
      }
    }
    return false;
  }

  // Takes the notifications that have come, so that the next sleep waits for
  // new ones. A watch that the kernel has ended (its folder gone) is
  // forgotten: the next sleep begins it anew, on whatever stands there then.
  void Drain() {
    alignas(inotify_event) char events[4096];
    bool ended = false;
    for (ssize_t got; (got = read(watch_.notifications, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (watch_.folder && (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) {
          ended = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (ended) {
      Forget();
      watch_ = Watch{};
    }
  }

  void Forget() {
    if (watch_.notifications >= 0) close(watch_.notifications);
    watch_.notifications = -1;
  }

  Watch watch_;
};

}  // namespace

Wait& SystemWait() {
  static PosixWait wait;
  return wait;
}

}  // namespace eventsync
