#!/usr/bin/env bash
# Installs what building the program and running its tests needs when it is
# missing, then builds the program and every test into build/ (or the folder
# given as $1, with further CMake options after it); `ctest --test-dir build`
# runs them.
#
# The tests start private servers of their own (sshd, smbd, glusterd). Where
# the system runs services, those that the server packages installed here
# enable (Samba's smbd, nmbd and samba-ad-dc, OpenSSH's ssh, GlusterFS's
# glusterd, which listens on every address, and glustereventsd) are stopped
# and disabled again; a server that was installed before is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

installed=$(mktemp)
trap 'rm -f "$installed"' EXIT
scripts/install-missing.sh --installed "$installed" \
  cmake=cmake make=make g++=g++ /usr/include/gtest/gtest.h=libgtest-dev \
  python3=python3 tmux=tmux bindfs=bindfs sshfs=sshfs \
  /usr/sbin/sshd=openssh-server ssh-keygen=openssh-client \
  /usr/sbin/smbd=samba smbnetfs=smbnetfs smbclient=smbclient ip=iproute2 nsenter=util-linux \
  /usr/sbin/glusterd=glusterfs-server /usr/sbin/glusterfs=glusterfs-client \
  dpkg-shlibdeps=dpkg-dev man=man-db

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# stop_services NAME...: stops and disables each service that exists, where
# systemd or a SysV init runs them; elsewhere (a container without an init)
# nothing has started them. A NAME without a suffix is a service; systemd also
# takes other units (ssh.socket), which a SysV init does not have.
stop_services() {
  local name unit level handled=" "
  if [ -d /run/systemd/system ]; then
    for name in "$@"; do
      case $name in
        *.*) unit=$name ;;
        *) unit=$name.service ;;
      esac
      [ "$(systemctl show --property=LoadState --value "$unit")" = loaded ] || continue
      # An alias (sshd for ssh) stands for the unit it names.
      unit=$(systemctl show --property=Id --value "$unit") || continue
      case $handled in *" $unit "*) continue ;; esac
      handled+="$unit "
      echo "stopping and disabling $unit: the tests start a server of their own"
      $sudo systemctl disable --now "$unit" || echo "could not stop $unit" >&2
    done
    return
  fi
  level=$(runlevel 2>/dev/null) || level=unknown
  if [ "$level" != unknown ] && command -v service >/dev/null && command -v update-rc.d >/dev/null; then
    for name in "$@"; do
      [ -x "/etc/init.d/$name" ] || continue
      echo "stopping and disabling $name: the tests start a server of their own"
      $sudo service "$name" stop || echo "could not stop $name" >&2
      $sudo update-rc.d "$name" disable || echo "could not disable $name" >&2
    done
  fi
}
while read -r package <&3; do
  case $package in
    samba) stop_services smbd nmbd samba-ad-dc ;;
    openssh-server) stop_services ssh.socket ssh sshd ;;
    glusterfs-server) stop_services glusterd glustereventsd ;;
  esac
done 3<"$installed"

dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
