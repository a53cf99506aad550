#!/usr/bin/env bash
# Installs with apt-get the Debian packages whose command or file is missing.
# Arguments: CHECK=PACKAGE pairs, CHECK being a command name or an absolute path,
# after an optional --no-install-recommends that is handed to apt-get:
#   scripts/install-missing.sh cmake=cmake /usr/include/gtest/gtest.h=libgtest-dev
set -euo pipefail

options=()
if [ "${1:-}" = --no-install-recommends ]; then
  options+=("$1")
  shift
fi

need=()
for pair in "$@"; do
  check=${pair%%=*}
  package=${pair#*=}
  if [[ $check == /* ]]; then
    [ -e "$check" ] || need+=("$package")
  else
    command -v "$check" >/dev/null || need+=("$package")
  fi
done
[ ${#need[@]} -gt 0 ] || exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# apt-get, waiting for another apt or dpkg to let go of its lock, and trying
# again after a failure (a mirror that does not answer for a moment).
apt_get() {
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    if $sudo apt-get -q -o DPkg::Lock::Timeout=120 "$@" </dev/null; then
      return 0
    fi
    [ "$try" -lt 10 ] || return 1
    echo "apt-get $1 failed (attempt $try); retrying in 10 s" >&2
    sleep 10
  done
}

echo "installing: ${need[*]}"
apt_get update
apt_get install -y "${options[@]}" "${need[@]}"
