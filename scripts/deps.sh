#!/bin/sh
# Installs the Debian 12 packages that building and testing VELLIDOR need,
# only those that are missing. Runs apt-get as root, or through sudo.
set -eu
packages="build-essential cmake pkg-config git unifont libcli11-dev libpng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev nasm libunicorn-dev mtools dosfstools
  clang libclang-rt-14-dev libsdl2-dev libx11-dev xvfb xauth xdotool x11-apps tmux python3
  qemu-system-x86 cpio"
# qemu-system-x86 and cpio: the real-drive tests boot Debian's kernel in a
# QEMU guest for its floppy driver (tests/guest/guest.py fetches the kernel
# and busybox-static with apt-get download, installing nothing).
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then sudo=""; else sudo="sudo"; fi
echo "installing:$missing" >&2
$sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
