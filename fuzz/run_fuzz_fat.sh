#!/bin/sh
# Builds the FAT driver's fuzz target with clang, makes a seed corpus of
# FAT12 and FAT16 images with mkfs.fat and mtools, and fuzzes for SECONDS
# (default 600). Crashes land in fuzz-build/crashes/.
set -eu
seconds="${1:-600}"
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$here/fuzz-build"
CXX=clang++ cmake -S "$here" -B "$build" -DVELLIDOR_FUZZ=ON -DVELLIDOR_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target fuzz_fat >/dev/null
corpus="$build/corpus"; crashes="$build/crashes"
mkdir -p "$corpus" "$crashes"
export MTOOLS_SKIP_CHECK=1
if [ -z "$(ls -A "$corpus")" ]; then
  seed() {  # NAME KILOBYTES MKFS-OPTIONS
    img="$corpus/$1"
    mkfs.fat -C $3 "$img" "$2" >/dev/null
    printf 'hello' > "$build/f"; head -c 3000 /dev/zero | tr '\0' 'x' > "$build/g"
    mmd -i "$img" ::/DIR ::/DIR/SUB
    mcopy -i "$img" "$build/f" ::/A.TXT; mcopy -i "$img" "$build/g" ::/DIR/B.BIN
    mcopy -i "$img" "$build/g" ::/DIR/SUB/C.BIN; mattrib -i "$img" +h +s +r ::/A.TXT
    mlabel -i "$img" ::SEED
  }
  seed fat12-160k.img 160 "-F 12 -r 16"
  seed fat12-360k.img 360 "-F 12"
  seed fat16-4m.img 4200 "-F 16 -s 1"
fi
"$build/fuzz/fuzz_fat" -max_total_time="$seconds" -max_len=4400000 -timeout=10 \
  -artifact_prefix="$crashes/" "$corpus"
