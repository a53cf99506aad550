#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz and runs each one for
# a while from a few seeds. Usage: fuzz/run.sh [seconds per target, default 20].
# Prints the executions of each target and what it found; exits non-zero when a
# target found a fault (its input is kept under build-fuzz/fuzz-artifacts).
set -euo pipefail

seconds="${1:-20}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
targets=(fuzz_parse_number fuzz_configuration fuzz_keys)

# cmake, clang and its fuzzer runtime, which Debian keeps apart, in the
# libclang-rt-N-dev of clang's major version N.
"$root/scripts/install-missing.sh" cmake=cmake make=make clang++=clang
clang_major="$(clang++ -dumpversion | cut -d. -f1)"
"$root/scripts/install-missing.sh" \
  "$(clang++ --print-runtime-dir)/libclang_rt.fuzzer-$(uname -m).a=libclang-rt-$clang_major-dev"

CXX=clang++ cmake -S "$root" -B "$build" -DEVENTSYNC_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}" -j8 >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
logs="$build/fuzz-logs"
mkdir -p "$artifacts" "$logs"

# seed TARGET NAME TEXT: a seed file; TEXT takes printf escapes (\r, \x1b, \000).
seed() {
  mkdir -p "$work/$1"
  printf "$3" >"$work/$1/$2"
}

seed fuzz_parse_number long_hex '&HFFFF&'
seed fuzz_parse_number single_overflow '1E39'
seed fuzz_parse_number double_overflow '1E400'
seed fuzz_parse_number spaced ' - 2 5 E - 1'
seed fuzz_parse_number octal '&17'
seed fuzz_parse_number short_mark '40000%%'
seed fuzz_parse_number nineteen_digits '1234567890123456789'
seed fuzz_parse_number negative_hex '&H-1'

seed fuzz_configuration plain 'C:\\PCB\\USERNET.DAT\r\n'
seed fuzz_configuration later_line 'REM\r\nC:\\PCB\\MAIN\\USERNET.DAT  remark\r\nD:\\USERNET.DAT\r\n'
seed fuzz_configuration line_feeds 'one\ntwo\nC:USERNET.DAT'
seed fuzz_configuration zero_byte 'C:\\P\000CB\\USERNET.DAT\r\n'
seed fuzz_configuration ctrl_z 'x\r\n\x1aC:\\USERNET.DAT\r\n'
seed fuzz_configuration lone_cr 'D:/PCB/USERNET.DAT\rnext\n\r'
seed fuzz_configuration small_letters 'c:\\pcb\\usernet.dat\r\n'
# A matching line of exactly 32767 bytes, and one a byte longer (error 5). They
# are run once before the fuzzing, not put into its corpus: inputs that long
# slow every later mutation twentyfold without adding coverage.
long_prefix="$(head -c 32756 /dev/zero | tr '\0' 'A')"
seed fuzz_configuration-once longest_line "${long_prefix}USERNET.DAT\r\n"
seed fuzz_configuration-once too_long_line "A${long_prefix}USERNET.DAT\r\n"

seed fuzz_keys up '\x1b[A'
seed fuzz_keys f1 '\x1bOP'
seed fuzz_keys ctrl_up '\x1b[1;5A'
seed fuzz_keys shift_f5 '\x1b[15;2~'
seed fuzz_keys linux_f1 '\x1b[[A'
seed fuzz_keys typed_ahead 'A\rB\x7f\000'
seed fuzz_keys utf8 '\xc3\x9f\xe2\x96\x88'
seed fuzz_keys alt_x_and_esc '\x1bx\x1b'

max_len() {
  case "$1" in
    fuzz_configuration) echo 1048576 ;;  # lines up to and past 32767 bytes
    fuzz_parse_number) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

failed=0
for target in "${targets[@]}"; do
  log="$logs/$target.log"
  status=0
  once=()
  if [[ -d "$work/$target-once" ]]; then once=("$work/$target-once"/*); fi
  # A small quarantine keeps AddressSanitizer's own memory well below the
  # limit, so that the limit bounds what the program itself holds.
  export ASAN_OPTIONS=quarantine_size_mb=16 UBSAN_OPTIONS=print_stacktrace=1
  options=(-max_len="$(max_len "$target")" -rss_limit_mb=256 -timeout=10
           -artifact_prefix="$artifacts/$target-")
  : >"$log"
  if [[ ${#once[@]} -gt 0 ]]; then
    "$build/fuzz/$target" "${options[@]}" "${once[@]}" >>"$log" 2>&1 || status=$?
  fi
  if [[ $status -eq 0 ]]; then
    "$build/fuzz/$target" "${options[@]}" -max_total_time="$seconds" "$work/$target" \
      >>"$log" 2>&1 || status=$?
  fi
  runs="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)"
  if [[ $status -eq 0 && -n "$runs" ]]; then
    echo "$target: $runs executions, nothing found"
  else
    failed=1
    runs="$(sed -n 's/^#\([0-9]*\).*/\1/p' "$log" | tail -n 1)"
    input="$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)"
    # A fault in an input run once leaves no copy: name the seed instead.
    [[ -n "$input" ]] || input="$(sed -n 's/^Running: .*\///p' "$log" | tail -n 1)"
    echo "$target: ${runs:-?} executions, FOUND a fault (exit $status); input: ${input:-none}; log: $log"
    grep -E '^fuzz_|ERROR|SUMMARY|runtime error' "$log" | head -n 5 | sed 's/^/  /'
    if [[ -n "$input" && -f "$input" ]]; then
      od -An -c "$input" | head -n 4 | sed 's/^/  bytes:/'
    fi
  fi
done
exit "$failed"
