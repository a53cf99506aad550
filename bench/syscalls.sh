#!/bin/sh
# System calls per pass of the waiting loops (WaitForHold, AckWait, Holding),
# counted with `strace -f -c` on real runs of the program in a pseudo-terminal.
#
#   bench/syscalls.sh [PROGRAM] [--json FILE]
#
# PROGRAM defaults to build-bench/eventsync (else build/eventsync); Holding's
# passes are counted by bench/libclock_count.so from the same build directory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
command -v strace >/dev/null || { echo "syscalls.sh: strace is not installed" >&2; exit 1; }
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  program=$1
  shift
  exec python3 "$here/syscalls.py" --program "$program" "$@"
fi
exec python3 "$here/syscalls.py" "$@"
