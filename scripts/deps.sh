#!/bin/sh
# Installs the Debian 12 packages VELLIDOR needs, only those that are
# missing; runs apt-get as root, or through sudo.
#   scripts/deps.sh          what building and running need
#   scripts/deps.sh --test   and what the tests need (FAT tools, floptool, libdsk, Xvfb, tmux, xterm, the
#                            fuzzer's compiler and runtime for CI's short fuzz run ...)
#   scripts/deps.sh --dev    and Google Benchmark, too
set -eu
build="build-essential cmake pkg-config unifont zlib1g-dev nasm libsdl2-dev"
test="libgtest-dev libgmock-dev libpng-dev libunicorn-dev mtools dosfstools libx11-dev xvfb xauth xdotool x11-apps x11-utils tmux xterm python3
  mame-tools libdsk-utils libdsk4-dev util-linux attr qemu-system-x86 cpio ufiformat man-db clang libclang-rt-14-dev"
# qemu-system-x86 and cpio: the real-drive tests boot Debian's kernel in a
# QEMU guest for its floppy driver (tests/guest/guest.py fetches the kernel
# and busybox-static with apt-get download, installing nothing); ufiformat
# is the independent client the model USB diskette drive is held against.
dev="libbenchmark-dev"
case "${1:-}" in
  "") packages="$build" ;;
  --test) packages="$build $test" ;;
  --dev) packages="$build $test $dev" ;;
  *) echo "usage: scripts/deps.sh [--test | --dev]" >&2; exit 2 ;;
esac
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
