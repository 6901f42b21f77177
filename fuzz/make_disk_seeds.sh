#!/bin/sh
# Makes the seed disk images of fuzz_disk_image in fuzz/seeds/disk_image/
# (kept in the tree; run again only to change them): FAT12 and FAT16
# volumes from mkfs.fat with a file and a directory from mtools, cut to
# their first sectors (boot sector, FATs, root and the first clusters), whole
# or behind an MBR: a plain FAT12 and a FAT16 partition, a hidden one after
# an extended entry, one that begins beyond the end, and a FAT32 type only.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/seeds/disk_image"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1
volume() {  # NAME KILOBYTES MKFS-OPTIONS KEEP-BYTES
  mkfs.fat -C $3 "$work/$1" "$2" >/dev/null
  printf 'hello' > "$work/f"
  mmd -i "$work/$1" ::/DIR
  mcopy -i "$work/$1" "$work/f" ::/A.TXT
  mcopy -i "$work/$1" "$work/f" ::/DIR/B.TXT
  mlabel -i "$work/$1" ::SEED
  head -c "$4" "$work/$1" > "$work/$1.cut"
}
volume fat12 64 "-F 12" 8192
volume fat16 2100 "-F 16 -s 1" 24576
# MBR ENTRIES... (each TYPE:START:COUNT) then the volume from sector 1.
mbr() {  # OUT VOLUME ENTRY...
  target="$1"; vol="$2"; shift 2
  python3 - "$target" "$vol" "$@" <<'PY'
import struct, sys
target, vol, entries = sys.argv[1], sys.argv[2], sys.argv[3:]
mbr = bytearray(512)
for i, e in enumerate(entries):
    kind, start, count = (int(x, 0) for x in e.split(":"))
    mbr[0x1BE + 16 * i + 4] = kind
    mbr[0x1BE + 16 * i + 8:0x1BE + 16 * i + 16] = struct.pack("<II", start, count)
mbr[510:512] = b"\x55\xaa"
open(target, "wb").write(bytes(mbr) + open(vol, "rb").read())
PY
}
cp "$work/fat12.cut" "$out/superfloppy-fat12.disk"
mbr "$out/mbr-fat12.disk" "$work/fat12.cut" 0x01:1:128
mbr "$out/mbr-fat16.disk" "$work/fat16.cut" 0x06:1:4200
mbr "$out/mbr-hidden-after-extended.disk" "$work/fat12.cut" 0x05:100:50 0x11:1:128
mbr "$out/mbr-beyond-the-end.disk" "$work/fat12.cut" 0x04:9999:128
mbr "$out/mbr-fat32-only.disk" "$work/fat12.cut" 0x0B:1:128
ls -l "$out"
