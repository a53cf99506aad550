#!/usr/bin/env bash
# Cross-builds the Windows program and its tests into build-windows/ (or the
# folder given as $1, with further CMake options after it) with mingw-w64, and
# readies wine to run them: `ctest --test-dir build-windows` then runs the tests
# under wine. Installs what is missing with apt-get first. Non-interactive and
# safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '== %s\n' "$*"; }

# wine64 runs 64-bit programs on its own: Debian's `wine` wrapper takes it when
# wine32 (which would need the i386 architecture) is absent. What wine only
# recommends (fonts, sound, graphics drivers) the tests do not need.
scripts/install-missing.sh --no-install-recommends cmake=cmake make=make python3=python3 tmux=tmux \
  x86_64-w64-mingw32-g++-posix=g++-mingw-w64-x86-64-posix \
  x86_64-w64-mingw32-gcc-posix=gcc-mingw-w64-x86-64-posix \
  wine=wine /usr/lib/wine/wine64=wine64 \
  /usr/src/googletest/CMakeLists.txt=googletest

dir=${1:-build-windows}
shift || true
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# wine's own state (C: drive, registry) lives in the build folder. WINEDEBUG
# also silences the wrapper's advice to install wine32; the DLL overrides keep
# wineboot from offering to install Mono and Gecko, and from making desktop
# menu entries in $HOME.
export WINEPREFIX="$dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
made="$WINEPREFIX/.complete"
if [ ! -e "$made" ]; then
  step "making the wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  log="$dir/wineboot.log"
  # The registry reaches the disk only when the wine server ends: wait for it.
  if ! { wineboot -i && wineserver -w; } </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    echo "wineboot failed" >&2
    exit 1
  fi
  touch "$made"
fi

step "configuring $dir"
cmake -S . -B "$dir" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DEVENTSYNC_GTEST_SOURCE=/usr/src/googletest \
  -DWINEPREFIX_FOR_TESTS="$WINEPREFIX" \
  "$@" >/dev/null
step "building $dir"
cmake --build "$dir" -j"$(nproc)"
