#!/usr/bin/env bash
# Installs with apt-get the Debian packages whose command or file is missing.
# Arguments: CHECK=PACKAGE pairs, CHECK being a command name or an absolute path:
#   scripts/install-missing.sh cmake=cmake /usr/include/gtest/gtest.h=libgtest-dev
set -euo pipefail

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
echo "installing: ${need[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${need[@]}"
