#!/bin/bash
# Times a whole headless run of VELLIDOR that formats a 1.44 MB image, from
# start to exit, next to mkfs.fat -C and mformat -C making an image of the
# same size, and prints the median of each and the ratios; then the same run
# into a new IMD and a new HFE image, and their ratios to the raw one.
#
#   bench/format_bench.sh [path/to/vellidor] [runs]
#
# Build the binary without sanitizers for figures worth comparing, e.g.
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVELLIDOR_TESTS=OFF
#   cmake --build build-release -j8 && bench/format_bench.sh build-release/vellidor
set -eu
vellidor=${1:-build/vellidor}
runs=${2:-21}
[ -x "$vellidor" ] || { echo "no vellidor binary at $vellidor" >&2; exit 2; }
vellidor=$(cd "$(dirname "$vellidor")" && pwd)/$(basename "$vellidor")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Median wall time in microseconds of `runs` runs of the command, each on a
# fresh image file.
median_us() {
    local image=$1; shift
    local times=()
    for _ in $(seq "$runs"); do
        rm -f "$image"
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        end=$(date +%s%N)
        times+=($(( (end - start) / 1000 )))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

ours=$(median_us v.img "$vellidor" --drive-a 1.44m:v.img --keys '0 Enter n Enter Esc Esc')
[ "$(stat -c %s v.img)" = 1474560 ] || { echo "vellidor did not format v.img" >&2; exit 1; }
imd=$(median_us v.imd "$vellidor" --drive-a 1.44m:v.imd --keys '0 Enter n Enter Esc Esc')
hfe=$(median_us v.hfe "$vellidor" --drive-a 1.44m:v.hfe --keys '0 Enter n Enter Esc Esc')
[ -s v.imd ] && [ -s v.hfe ] || { echo "vellidor did not format v.imd and v.hfe" >&2; exit 1; }
mkfs=$(median_us m.img mkfs.fat -C m.img 1440)
mform=$(median_us f.img mformat -C -f 1440 -i f.img ::)

awk -v runs="$runs" -v ours="$ours" -v mkfs="$mkfs" -v mform="$mform" -v imd="$imd" -v hfe="$hfe" 'BEGIN {
    printf "1.44 MB image, median of %d runs, start to exit:\n", runs
    printf "  %-34s %8.2f ms\n", "vellidor (headless, selection 0)", ours / 1000
    printf "  %-34s %8.2f ms\n", "mkfs.fat -C", mkfs / 1000
    printf "  %-34s %8.2f ms\n", "mformat -C", mform / 1000
    printf "  vellidor / mkfs.fat = %.1f\n  vellidor / mformat  = %.1f\n", ours / mkfs, ours / mform
    printf "the same run into a new image of each format:\n"
    printf "  %-34s %8.2f ms\n", "raw (.img)", ours / 1000
    printf "  %-34s %8.2f ms   %.2f x raw\n", "IMD (.imd)", imd / 1000, imd / ours
    printf "  %-34s %8.2f ms   %.2f x raw\n", "HFE (.hfe)", hfe / 1000, hfe / ours
}'
