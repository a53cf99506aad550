#include "platform/posix/standard_streams_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace eventsync {
namespace {

bool closed_at_start[3] = {false, false, false};

}  // namespace

void OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed_at_start[fd] = true;
    // The lowest free number: this very one, as the ones below it are open.
    // Where there is no null device (a bare chroot), the root folder holds
    // the number as well: reading it fails, which is input at its end, and
    // it takes no writing, which is output discarded.
    int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held < 0) held = open("/", O_RDONLY | O_DIRECTORY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

bool ClosedAtStart(int fd) { return fd >= 0 && fd <= 2 && closed_at_start[fd]; }

}  // namespace eventsync
