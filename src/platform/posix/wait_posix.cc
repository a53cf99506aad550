#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

#include "platform/host.h"
#include "platform/posix/terminal_posix.h"
#include "platform/system_seams.h"
#include "platform/wait.h"

namespace eventsync {
namespace {

using std::chrono::nanoseconds;

// A local file whose notifications cannot be had after all (a limit reached,
// no /proc) is looked at again after this long.
constexpr nanoseconds kUnwatchedInterval = std::chrono::milliseconds(2);

// How a change of one open file is noticed: a change notification from the
// kernel, which sees every write made on this machine (a local file server's
// too). On network and FUSE file systems nothing tells: the caller looks again
// when the sleep's limit, which it keeps short, has passed.
struct Watch {
  FileHandle file = kNoFile;
  std::uint64_t opening = 0;  // so that a descriptor number used again is told apart
  int notifications = -1;
  bool remote = false;     // the caller's limit is all there is
  bool unwatched = false;  // local, but without notifications
};

class PosixWait final : public Wait {
 public:
  void Sleep(WakeOn wake, nanoseconds limit) override {
    pollfd sources[2];
    nfds_t count = 0;
    if (wake.key) sources[count++] = {STDIN_FILENO, POLLIN, 0};
    int notifications = -1;
    if (wake.file != kNoFile) {
      // A watch begun now would miss a change made since the caller last looked:
      // the caller looks once more first, and from then on nothing is missed.
      if (!Watching(wake.file)) return;
      if (watch_.unwatched) {
        if (limit > kUnwatchedInterval) limit = kUnwatchedInterval;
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
    // The signals the terminal answers come through only here, so one that came
    // just before is not lost: it ends the sleep at once.
    const int ready = ppoll(sources, count, limit == kForever ? nullptr : &timeout, &SleepMask());
    if (ready > 0 && notifications >= 0) Drain(notifications);
  }

 private:
  // True when `file` was already watched; else starts watching it.
  bool Watching(FileHandle file) {
    const FileWatch& watch = TheHost().files->WatchOf(file);
    if (file == watch_.file && watch.opening == watch_.opening) return true;
    if (watch_.notifications >= 0) close(watch_.notifications);
    watch_ = Watch{file, watch.opening};
    watch_.remote = watch.remote;
    if (!watch_.remote) {
      watch_.notifications = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      // A write, and the file deleted, renamed away or replaced by another
      // renamed over it: a link removed is a change of its attributes.
      if (watch_.notifications < 0 ||
          inotify_add_watch(watch_.notifications, watch.place.c_str(),
                            IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF) < 0) {
        // No notifications to be had (a limit reached, no /proc): look at intervals.
        if (watch_.notifications >= 0) close(watch_.notifications);
        watch_.notifications = -1;
        watch_.unwatched = true;
      }
    }
    return false;
  }

  // Takes the notifications that have come, so that the next sleep waits for new ones.
  static void Drain(int notifications) {
    alignas(inotify_event) char events[4096];
    while (read(notifications, events, sizeof events) > 0) {
    }
  }

  Watch watch_;
};

}  // namespace

Wait& SystemWait() {
  static PosixWait wait;
  return wait;
}

}  // namespace eventsync
