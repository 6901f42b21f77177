#!/bin/bash
# Builds the FAT fuzz target with clang and runs it from a seed corpus of
# real diskettes (mkfs.fat and mformat images of each size), for SECONDS.
#
#   fuzz/run_fat_fuzz.sh [seconds] [build-dir]
set -eu
seconds=${1:-300}
build=${2:-build-fuzz}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
CXX=clang++ cmake -S "$source_dir" -B "$build" -DVELLIDOR_FUZZ=ON -DVELLIDOR_TESTS=OFF >/dev/null
cmake --build "$build" -j8 --target fuzz_fat_free_space >/dev/null
corpus="$build/fat-corpus"
mkdir -p "$corpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Seed: geometry index, drive type, a track that stays, then the first 64 sectors.
seed() {  # name geometry-index drive-type image
    { printf "\\x$(printf %02x "$2")\\x$(printf %02x "$3")\\xff"; head -c 32768 "$4"; } > "$corpus/$1"
}
for g in "3 1 360" "4 3 720" "5 2 1200" "6 4 1440"; do
    set -- $g
    mkfs.fat -C "$work/k$3.img" "$3" >/dev/null && seed "mkfs-$3" "$1" "$2" "$work/k$3.img"
    mformat -C -f "$3" -i "$work/m$3.img" :: && seed "mformat-$3" "$1" "$2" "$work/m$3.img"
done
mkfs.fat -F 16 -s 1 -C "$work/f16.img" 2880 >/dev/null && seed fat16-2880 9 5 "$work/f16.img"
"$build/fuzz/fuzz_fat_free_space" -max_total_time="$seconds" -max_len=32771 -print_final_stats=1 "$corpus"
