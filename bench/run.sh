#!/bin/sh
# Builds the benchmarks (Release, in build-bench) and runs them all, then prints
# a summary table of every figure beside its floors and its goal. Takes about
# ten minutes; the figures are worth most on an otherwise idle machine.
#
#   bench/run.sh [--quick]
#
# --quick: fewer hand-offs and shorter spans, to check that everything works.
# The goals are set for a two-core machine, so everything runs on two
# processors of a bigger one; EVENTSYNC_BENCH_CPUS names others ("0-3"), or
# "all". EVENTSYNC_BENCH_BUILD overrides the build directory; EVENTSYNC_BENCH_OUT
# keeps the JSON figures in that directory instead of a temporary one.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${EVENTSYNC_BENCH_BUILD:-$root/build-bench}
count=200
seconds=10
if [ "${1:-}" = "--quick" ]; then
  count=20
  seconds=2
fi

"$root/scripts/install-missing.sh" cmake=cmake make=make g++=g++ python3=python3 \
  /usr/bin/time=time bindfs=bindfs taskset=util-linux

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DEVENTSYNC_BENCH=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target eventsync flag_echo -j"$(nproc)" >/dev/null

out=${EVENTSYNC_BENCH_OUT:-$(mktemp -d)}
mkdir -p "$out"
program=$build/eventsync

cpus=${EVENTSYNC_BENCH_CPUS:-$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')}
pin=""
if [ "$cpus" != "all" ]; then
  pin="taskset -c $cpus"
  echo "(on cpus $cpus)"
fi

echo "== 1. processor share of the waits"
$pin python3 "$here/cpu.py" --program "$program" --seconds "$seconds" --json "$out/cpu.json"

echo "== 2. hand-off and key latency"
$pin python3 "$here/handoff.py" --program "$program" --count "$count" --json "$out/handoff.json"

echo "== 3. terminal traffic while holding"
$pin python3 "$here/traffic.py" --program "$program" --seconds "$seconds" --json "$out/traffic.json"

echo "== 4. start-up and memory"
$pin python3 "$here/startup.py" --program "$program" --count "$((count / 2))" \
  --json "$out/startup.json"

python3 "$here/summary.py" "$out"
echo "(figures as JSON in $out)"
