// The floor of a hand-off: a bare partner process that does with plain system
// calls what a node (or the controller) does with the flag file, or what any
// program does with one key, and nothing else. The benchmarks time it exactly as
// they time eventsync.
//
//   flag_echo [--sleep] [--record K] node FILE
//                    waits until record K (2 by default) reads "2", writes "1"
//   flag_echo [--sleep] [--record K] down FILE
//                    writes "2" into record K, waits until it reads "1"
//   flag_echo key    takes the terminal raw, prints "ready", sleeps until a key
//                    comes, puts the terminal back
//
// Without --sleep the record is read without pause. With it the partner sleeps
// between reads as the program does: in ppoll() on an inotify watch of the file,
// or for 2 ms where the file lies on a network or FUSE file system, which tells
// of no other machine's write; there the file is read with O_DIRECT, past the
// client's cache. Either then closes the file, writes one byte to standard
// output (as the program ends: the last screen update) and exits with 0.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned long kFuseMagic = 0x65735546;
constexpr unsigned long kNfsMagic = 0x6969;

int Usage() {
  static const char text[] =
      "usage: flag_echo [--sleep] [--record K] node|down FILE | flag_echo key\n";
  (void)!write(STDERR_FILENO, text, sizeof text - 1);
  return 2;
}

bool Remote(int fd) {
  struct statfs status;
  if (fstatfs(fd, &status) != 0) return false;
  const auto type = static_cast<unsigned long>(status.f_type);
  return type == kFuseMagic || type == kNfsMagic;
}

// Reads the record at `offset` until it holds `wanted`; between reads sleeps on
// `notify` (an inotify descriptor), for 2 ms when `notify` is -1 and `sleep` is
// set, or not at all.
void WaitFor(int fd, off_t offset, std::uint8_t* byte, char wanted, bool sleep, int notify) {
  while (pread(fd, byte, 1, offset) != 1 || *byte != wanted) {
    if (!sleep) continue;
    if (notify >= 0) {
      pollfd source{notify, POLLIN, 0};
      if (ppoll(&source, 1, nullptr, nullptr) > 0) {
        alignas(inotify_event) char events[4096];
        while (read(notify, events, sizeof events) > 0) {
        }
      }
    } else {
      const timespec interval{0, 2'000'000};
      ppoll(nullptr, 0, &interval, nullptr);
    }
  }
}

int FlagHandOff(bool node, bool sleep, off_t offset, const char* path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  const bool remote = Remote(fd);
  if (remote) {
    close(fd);
    fd = open(path, O_RDWR | O_CLOEXEC | O_DIRECT);
    if (fd < 0) return 1;
  }
  int notify = -1;
  if (sleep && !remote) {
    // Watched before the first read, so that no change after it is missed.
    notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify < 0 || inotify_add_watch(notify, path, IN_MODIFY) < 0) return 1;
  }
  alignas(4096) static std::uint8_t buffer[4096];
  if (node) {
    WaitFor(fd, offset, buffer, '2', sleep, notify);
    buffer[0] = '1';
    if (pwrite(fd, buffer, 1, offset) != 1) return 1;
  } else {
    buffer[0] = '2';
    if (pwrite(fd, buffer, 1, offset) != 1) return 1;
    WaitFor(fd, offset, buffer, '1', sleep, notify);
  }
  close(fd);
  (void)!write(STDOUT_FILENO, ".", 1);
  _exit(0);
}

int KeyToEnd() {
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 1;
  termios raw = saved;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  (void)!write(STDOUT_FILENO, "ready", 5);
  pollfd input{STDIN_FILENO, POLLIN, 0};
  char key;
  while (ppoll(&input, 1, nullptr, nullptr) <= 0 || read(STDIN_FILENO, &key, 1) != 1) {
  }
  tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
  (void)!write(STDOUT_FILENO, ".", 1);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "key") == 0) return KeyToEnd();
  int next = 1;
  const bool sleep = next < argc && std::strcmp(argv[next], "--sleep") == 0;
  next += sleep;
  long record = 2;
  if (next + 1 < argc && std::strcmp(argv[next], "--record") == 0) {
    record = std::strtol(argv[next + 1], nullptr, 10);
    next += 2;
  }
  if (argc != next + 2 || record < 1) return Usage();
  const char* mode = argv[next];
  const bool node = std::strcmp(mode, "node") == 0;
  if (!node && std::strcmp(mode, "down") != 0) return Usage();
  return FlagHandOff(node, sleep, record - 1, argv[next + 1]);
}
