#!/usr/bin/env bash
# Installs with apt-get the Debian packages whose command or file is missing.
# Arguments: CHECK=PACKAGE pairs, CHECK being a command name or an absolute path,
# after any of these options:
#   --no-install-recommends  handed to apt-get
#   --installed FILE         FILE lists, one a line, the packages that this run
#                            installed (those that were not installed before);
#                            it is made empty when nothing was missing
# For example:
#   scripts/install-missing.sh cmake=cmake /usr/include/gtest/gtest.h=libgtest-dev
set -euo pipefail

options=()
installed_list=""
while [ $# -gt 0 ]; do
  case $1 in
    --no-install-recommends) options+=("$1"); shift ;;
    --installed) installed_list=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -z "$installed_list" ] || : >"$installed_list"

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

# Whether dpkg has the package fully installed; those it has not yet are the
# ones that this run installs.
is_installed() {
  # shellcheck disable=SC2016 # dpkg-query's format, not the shell's
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}
absent=()
for package in "${need[@]}"; do
  is_installed "$package" || absent+=("$package")
done

echo "installing: ${need[*]}"
apt_get update
apt_get install -y "${options[@]}" "${need[@]}"

if [ -n "$installed_list" ]; then
  for package in "${absent[@]}"; do
    if is_installed "$package"; then echo "$package"; fi
  done >"$installed_list"
fi
