#!/bin/sh
# Builds the benchmarks (Release, in build-bench) and runs them all, then prints
# a summary table of every figure beside its goal. Takes a few minutes; the
# figures are worth most on an otherwise idle machine.
#
#   bench/run.sh [--quick]
#
# --quick: fewer hand-offs and shorter runs, to check that everything works.
# EVENTSYNC_BENCH_BUILD overrides the build directory; EVENTSYNC_BENCH_OUT keeps
# the JSON figures in that directory instead of a temporary one.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${EVENTSYNC_BENCH_BUILD:-$root/build-bench}
count=200
min_time=0.5
repetitions=3
if [ "${1:-}" = "--quick" ]; then
  count=20
  min_time=0.05
  repetitions=1
fi

"$root/scripts/install-missing.sh" cmake=cmake make=make g++=g++ python3=python3 strace=strace \
  /usr/bin/time=time /usr/include/benchmark/benchmark.h=libbenchmark-dev

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DEVENTSYNC_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target eventsync passes flag_echo clock_count -j"$(nproc)" >/dev/null

out=${EVENTSYNC_BENCH_OUT:-$(mktemp -d)}
mkdir -p "$out"
program=$build/eventsync

echo "== 1. hand-off latency"
python3 "$here/handoff.py" --program "$program" --count "$count" --json "$out/handoff.json"
# The goal is set for a two-core machine: the same, with driver and program
# kept on two processors.
if [ "$(nproc)" -ge 2 ]; then
  cpus=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')
  python3 "$here/handoff.py" --program "$program" --count "$count" --cpus "$cpus" \
    --json "$out/handoff-2cpu.json"
fi

echo "== 2. passes of the waiting loops"
python3 "$here/in_pty.py" "$build/bench/passes" --benchmark_color=false \
  --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/passes.json" --benchmark_out_format=json
if command -v strace >/dev/null; then
  "$here/syscalls.sh" "$program" --json "$out/syscalls.json"
else
  echo "(strace is not installed: no system call counts)"
fi

echo "== 3. terminal traffic while holding"
python3 "$here/traffic.py" --program "$program" --json "$out/traffic.json"

echo "== 4. start-up and memory"
python3 "$here/startup.py" --program "$program" --count "$((count / 2))" \
  --json "$out/startup.json"

python3 "$here/summary.py" "$out"
echo "(figures as JSON in $out)"
