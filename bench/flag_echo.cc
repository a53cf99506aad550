// The physical limit of a hand-off: a bare partner process that does with plain
// system calls what a node (or the controller) does with the flag file, and
// nothing else. handoff.py times it exactly as it times eventsync.
//
//   flag_echo node FILE   reads record 2 without pause until it reads "2", writes "1"
//   flag_echo down FILE   writes "2" into record 2, reads it without pause until it
//                         reads "1"
//
// Either then closes the file, writes one byte to standard output (as the
// program ends: file slot 1 closed, the last screen update) and exits with 0.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr off_t kRecord2 = 1;

int Usage() {
  static const char text[] = "usage: flag_echo node|down FILE\n";
  (void)!write(STDERR_FILENO, text, sizeof text - 1);
  return 2;
}

void SpinUntil(int fd, char wanted) {
  char byte = 0;
  while (pread(fd, &byte, 1, kRecord2) != 1 || byte != wanted) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const bool node = std::strcmp(argv[1], "node") == 0;
  if (!node && std::strcmp(argv[1], "down") != 0) return Usage();
  const int fd = open(argv[2], O_RDWR | O_CLOEXEC);
  if (fd < 0) return 1;
  if (node) {
    SpinUntil(fd, '2');
    if (pwrite(fd, "1", 1, kRecord2) != 1) return 1;
  } else {
    if (pwrite(fd, "2", 1, kRecord2) != 1) return 1;
    SpinUntil(fd, '1');
  }
  close(fd);
  (void)!write(STDOUT_FILENO, ".", 1);
  return 0;
}
