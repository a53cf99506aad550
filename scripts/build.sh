#!/usr/bin/env bash
# Installs what building and running the program needs when it is missing
# (CMake, make, g++), then builds the program alone into build/ (or the folder
# given as $1, with further CMake options after it): build/eventsync.
# scripts/build-tests.sh installs what the tests need and builds them too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-missing.sh cmake=cmake make=make g++=g++

dir=${1:-build}
shift || true
# The tests need GoogleTest to be configured: they stay off here, unless the
# folder is a test build already (scripts/build-tests.sh made it), which stays
# one.
testing=(-DBUILD_TESTING=OFF)
if grep -qs '^BUILD_TESTING:BOOL=ON$' "$dir/CMakeCache.txt"; then
  testing=()
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${testing[@]}" "$@" >/dev/null
cmake --build "$dir" --target eventsync -j"$(nproc)"
