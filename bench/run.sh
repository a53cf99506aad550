#!/bin/sh
# Builds the benchmarks (Release, in build-bench) and runs them, then prints
# summary tables of every figure beside its floors, its anchor and its goal.
# All of them take about 35 minutes (the many nodes and the waits through
# mounts twenty minutes of it, a controller of many nodes five); the figures
# are worth most on an otherwise idle machine.
#
#   bench/run.sh [--quick] [PART...]
#
# --quick: fewer hand-offs and shorter spans, to check that everything works.
# PART: cpu, handoff, traffic, startup, nodes, controller (all of them by default).
# The goals are set for a two-core machine, so everything runs on two
# processors of a bigger one; EVENTSYNC_BENCH_CPUS names others ("0-3"), or
# "all". EVENTSYNC_BENCH_BUILD overrides the build directory; EVENTSYNC_BENCH_OUT
# keeps the JSON figures in that directory instead of a temporary one.
# EVENTSYNC_BENCH_PROGRAM measures that eventsync binary instead of building
# one (then without the bare partner's floors). EVENTSYNC_BENCH_ANCHOR names an
# earlier build for nodes.py to measure beside, such as the last one that looked
# every 2 ms through a mount:
#   git worktree add --detach /tmp/anchor-src 091c120
#   cmake -S /tmp/anchor-src -B /tmp/anchor-build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
#   cmake --build /tmp/anchor-build --target eventsync
#   EVENTSYNC_BENCH_ANCHOR=/tmp/anchor-build/eventsync bench/run.sh nodes
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${EVENTSYNC_BENCH_BUILD:-$root/build-bench}
count=200
seconds=10
nodes_quick=""
controller_quick=""
if [ "${1:-}" = "--quick" ]; then
  count=20
  seconds=2
  nodes_quick="--rounds 2 --span 3 --wait 4 --minutes 0.1 --pairs 2 --batch 2 --anchor-wait 1"
  controller_quick="--span 4 --keys 5 --key-wait 1 --rounds 2 --rounds-100 1"
  shift
fi
parts=${*:-cpu handoff traffic startup nodes controller}
for part in $parts; do
  case $part in
    cpu | handoff | traffic | startup | nodes | controller) ;;
    *) echo "no such part: $part (cpu, handoff, traffic, startup, nodes, controller)" >&2; exit 2 ;;
  esac
done
runs() { case " $parts " in *" $1 "*) return 0 ;; esac; return 1; }

"$root/scripts/install-missing.sh" cmake=cmake make=make g++=g++ python3=python3 \
  /usr/bin/time=time bindfs=bindfs taskset=util-linux strace=strace smbnetfs=smbnetfs \
  /usr/sbin/smbd=samba smbpasswd=samba-common-bin smbclient=smbclient perf=linux-perf

if [ -n "${EVENTSYNC_BENCH_PROGRAM:-}" ]; then
  program=$(cd "$(dirname "$EVENTSYNC_BENCH_PROGRAM")" && pwd)/$(basename "$EVENTSYNC_BENCH_PROGRAM")
else
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DEVENTSYNC_BENCH=ON \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" --target eventsync flag_echo -j"$(nproc)" >/dev/null
  program=$build/eventsync
fi
anchor=""
if [ -n "${EVENTSYNC_BENCH_ANCHOR:-}" ]; then
  anchor="--anchor $EVENTSYNC_BENCH_ANCHOR"
fi

out=${EVENTSYNC_BENCH_OUT:-$(mktemp -d)}
mkdir -p "$out"

cpus=${EVENTSYNC_BENCH_CPUS:-$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')}
pin=""
if [ "$cpus" != "all" ]; then
  pin="taskset -c $cpus"
  echo "(on cpus $cpus)"
fi

if runs cpu; then
  echo "== 1. processor share of the waits"
  $pin python3 "$here/cpu.py" --program "$program" --seconds "$seconds" --json "$out/cpu.json"
fi

if runs handoff; then
  echo "== 2. hand-off and key latency"
  $pin python3 "$here/handoff.py" --program "$program" --count "$count" \
    --json "$out/handoff.json"
fi

if runs traffic; then
  echo "== 3. terminal traffic while holding"
  $pin python3 "$here/traffic.py" --program "$program" --seconds "$seconds" \
    --json "$out/traffic.json"
fi

if runs startup; then
  echo "== 4. start-up and memory"
  $pin python3 "$here/startup.py" --program "$program" --count "$((count / 2))" \
    --json "$out/startup.json"
fi

if runs nodes; then
  echo "== 5. many nodes, and waits through mounts"
  # shellcheck disable=SC2086 # the options are words
  $pin python3 "$here/nodes.py" --program "$program" $anchor $nodes_quick \
    --json "$out/nodes.json"
fi

if runs controller; then
  echo "== 6. a controller of many nodes"
  # shellcheck disable=SC2086 # the options are words
  $pin python3 "$here/controller.py" --program "$program" $controller_quick \
    --json "$out/controller.json"
fi

python3 "$here/summary.py" "$out"
echo "(figures as JSON in $out)"
