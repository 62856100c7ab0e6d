#!/usr/bin/env bash
# Installs everything the build, the tests and the running program need on Debian 12.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential g++ cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-svg-dev qt6-qpa-plugins
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsmbclient-dev
  # running the program
  libqt6widgets6 adwaita-icon-theme hicolor-icon-theme shared-mime-info
  xdg-utils fonts-liberation2 fonts-dejavu-core tzdata locales
  # tests: X server, input, screenshots, sanitizers, fuzzers
  xvfb xauth xdotool xclip x11-utils imagemagick openbox
  clang libclang-rt-14-dev
  samba smbclient
  # a slow file system of the tests' own (FUSE), and sshfs from a private sshd
  # for the benchmark's mounted case beside find and fd
  libfuse3-dev fuse3 sshfs openssh-server openssh-client fd-find
  dbus dbus-x11 at-spi2-core python3 python3-gi python3-pyatspi gir1.2-atspi-2.0
  desktop-file-utils appstream dpkg-dev file libglib2.0-bin
  # the command's manual, checked as man renders it
  groff-base
)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Locales the tests switch between (a full stop and an empty date separator among them).
want_locales=("en_US.UTF-8 UTF-8" "de_DE.UTF-8 UTF-8" "en_GB.UTF-8 UTF-8")
regen=0
for l in "${want_locales[@]}"; do
  name=${l%% *}
  if ! locale -a 2>/dev/null | grep -qix "$(echo "$name" | sed 's/UTF-8/utf8/I')"; then
    if ! grep -qx "$l" /etc/locale.gen 2>/dev/null; then
      echo "$l" | $SUDO tee -a /etc/locale.gen >/dev/null
    fi
    regen=1
  fi
done
if [ "$regen" = 1 ]; then $SUDO locale-gen; fi
