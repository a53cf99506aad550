#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing, then builds
# into build/ (or the folder given as $1, with further CMake options after it).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-missing.sh cmake=cmake make=make g++=g++ python3=python3 tmux=tmux \
  bindfs=bindfs sshfs=sshfs /usr/sbin/sshd=openssh-server ssh-keygen=openssh-client \
  /usr/sbin/smbd=samba smbnetfs=smbnetfs smbclient=smbclient ip=iproute2 nsenter=util-linux \
  dpkg-shlibdeps=dpkg-dev man=man-db /usr/include/gtest/gtest.h=libgtest-dev

dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
