#!/bin/bash
# Times a whole headless run of VELLIDOR that formats a 1.44 MB image, from
# start to exit, next to mkfs.fat -C and mformat -C making an image of the
# same size. The three run in turn, round after round, each on a fresh image
# in the same directory, so that all meet the machine's load alike; the
# figures are the medians of each round's times and of each round's ratios.
# Then each runs a few times more under GNU time for its peak memory (the
# largest resident set: a child started straight from this script would
# count the script's own). Then the same run into a new IMD and a new HFE
# image, in the same rounds, and their ratios to the raw one; a bootable,
# labelled diskette (the format, the three system files, a label) next to
# the shell script that makes one with mtools (mformat -v, mcopy, mattrib);
# and, for scale, the start of a program that does nothing (true). Last, what
# the raw run is made of: the program's start alone (--version), a run that
# draws the main screen and ends (Esc), and the file writes of each image
# format alone, in a C program of their own (bench/write_patterns.c), with
# the floors they put under the ratios. The whole benchmark runs on one CPU
# (the last one it may use, or BENCH_CPU), so that every program meets the
# same core and caches.
#
#   bench/format_bench.sh [path/to/vellidor] [rounds]
#
# Build the binary without sanitizers for figures worth comparing, e.g.
#   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVELLIDOR_TESTS=OFF
#   cmake --build build-release -j8 && bench/format_bench.sh build-release/vellidor
set -eu
vellidor=${1:-build/vellidor}
rounds=${2:-41}
[ -x "$vellidor" ] || { echo "no vellidor binary at $vellidor" >&2; exit 2; }
vellidor=$(cd "$(dirname "$vellidor")" && pwd)/$(basename "$vellidor")
for tool in mkfs.fat mformat mcopy mattrib python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps.sh --test)" >&2; exit 2; }
done
patterns=$(cd "$(dirname "$0")" && pwd)/write_patterns.c
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - "$vellidor" "$rounds" "$patterns" <<'EOF'
import os, shutil, statistics, subprocess, sys, time

vellidor, rounds, patterns = sys.argv[1], int(sys.argv[2]), sys.argv[3]
cpu = int(os.environ.get("BENCH_CPU", max(os.sched_getaffinity(0))))
os.sched_setaffinity(0, {cpu})  # the programs started inherit it
null = os.open(os.devnull, os.O_RDWR)
commands = {
    "vellidor": ("v.img", [vellidor, "--drive-a", "1.44m:v.img", "--keys", "0 Enter n Enter Esc Esc"]),
    "mkfs.fat": ("m.img", [shutil.which("mkfs.fat"), "-C", "m.img", "1440"]),
    "mformat": ("f.img", [shutil.which("mformat"), "-C", "-f", "1440", "-i", "f.img", "::"]),
}
images = {kind: ("v." + kind, [vellidor, "--drive-a", "1.44m:v." + kind, "--keys", "0 Enter n Enter Esc Esc"])
          for kind in ("imd", "hfe")}
# A bootable, labelled diskette, from system files of DOS 6.22's sizes.
os.mkdir("system")
for name, size in (("IO.SYS", 40774), ("MSDOS.SYS", 38138), ("COMMAND.COM", 54645)):
    with open(os.path.join("system", name), "wb") as out:
        out.write(os.urandom(size))
bootable = {
    "vellidor": ("b.img", [vellidor, "--drive-a", "1.44m:b.img", "--drive-c", "system",
                           "--keys", '0 Enter y "L" Enter Esc Esc']),
    "mtools": ("t.img", ["/bin/sh", "-c", "mformat -C -f 1440 -v L -i t.img :: && "
                         "mcopy -i t.img system/IO.SYS system/MSDOS.SYS system/COMMAND.COM :: && "
                         "mattrib -i t.img +s +h +r ::IO.SYS ::MSDOS.SYS"]),
}

def run(image, argv):
    """Wall time (s) of one run, start to exit."""
    if image and os.path.exists(image):
        os.unlink(image)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(argv)}")
    return wall

def peak_kb(image, argv):
    if os.path.exists(image):
        os.unlink(image)
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True).stderr
    return int(out.split()[-1])

# What any run costs at least: starting a program that does nothing; and
# parts of the raw run: the program's start, and its main screen and end.
nothing = (None, [shutil.which("true")])
parts = {"start": (None, [vellidor, "--version"]), "screen": (None, [vellidor, "--keys", "Esc"])}
times = {name: [] for name in [*commands, *images, "nothing", *parts]}
system_times = {name: [] for name in bootable}
names = list(commands)
for r in range(rounds):
    for name in names[r % 3:] + names[:r % 3]:  # each goes first in turn
        times[name].append(run(*commands[name]))
    for kind in images:
        times[kind].append(run(*images[kind]))
    times["nothing"].append(run(*nothing))
    for name in parts:
        times[name].append(run(*parts[name]))
    for name in list(bootable)[r % 2:] + list(bootable)[:r % 2]:
        system_times[name].append(run(*bootable[name]))
memory = {name: max(peak_kb(*commands[name]) for _ in range(5)) for name in commands}
if os.path.getsize("v.img") != 1474560:
    sys.exit("vellidor did not format v.img")
if not (os.path.getsize("v.imd") and os.path.getsize("v.hfe")):
    sys.exit("vellidor did not format v.imd and v.hfe")

ratio = {other: statistics.median(o / t for o, t in zip(times["vellidor"], times[other]))
         for other in ("mkfs.fat", "mformat")}
print(f"1.44 MB image, {rounds} rounds on CPU {cpu}, start to exit (median; peak memory):")
for name, label in (("vellidor", "vellidor (headless, selection 0)"), ("mkfs.fat", "mkfs.fat -C"),
                    ("mformat", "mformat -C")):
    print(f"  {label:34} {statistics.median(times[name]) * 1000:8.2f} ms {memory[name] / 1024:8.1f} MB")
print(f"  {'true (starts, does nothing)':34} {statistics.median(times['nothing']) * 1000:8.2f} ms")
print(f"  vellidor / mkfs.fat = {ratio['mkfs.fat']:.2f} (median of the rounds' ratios)")
print(f"  vellidor / mformat  = {ratio['mformat']:.2f}")
print("the same run into a new image of each format:")
print(f"  {'raw (.img)':34} {statistics.median(times['vellidor']) * 1000:8.2f} ms")
for kind, label in (("imd", "IMD (.imd)"), ("hfe", "HFE (.hfe)")):
    to_raw = statistics.median(o / t for o, t in zip(times[kind], times["vellidor"]))
    print(f"  {label:34} {statistics.median(times[kind]) * 1000:8.2f} ms   {to_raw:.2f} x raw")
to_script = statistics.median(o / t for o, t in zip(system_times["vellidor"], system_times["mtools"]))
print("a bootable, labelled diskette (format, IO.SYS, MSDOS.SYS, COMMAND.COM, label L):")
print(f"  {'vellidor':34} {statistics.median(system_times['vellidor']) * 1000:8.2f} ms")
print(f"  {'mformat -v, mcopy, mattrib (sh)':34} {statistics.median(system_times['mtools']) * 1000:8.2f} ms")
print(f"  vellidor / the mtools script = {to_script:.2f}")

# The file writes alone, for each format, in the same directory.
ms = {name: statistics.median(t) * 1000 for name, t in times.items()}
print("what the raw run is made of (medians):")
print(f"  {'true (starts, does nothing)':44} {ms['nothing']:6.2f} ms")
print(f"  {'vellidor --version (its start)':44} {ms['start']:6.2f} ms")
print(f"  {'vellidor, main screen, then Esc':44} {ms['screen']:6.2f} ms")
print(f"  {'vellidor, the format':44} {ms['vellidor']:6.2f} ms")
cc = shutil.which("cc")
if not cc:
    print("  (no C compiler: the write patterns are left out)")
    sys.exit(0)
subprocess.run([cc, "-O2", "-o", "write_patterns", patterns], check=True)
print("the file writes of the format alone (bench/write_patterns.c):")
out = subprocess.run(["./write_patterns", str(rounds)], capture_output=True, text=True, check=True).stdout
print(out, end="")
written = {line.rsplit(None, 2)[0].strip(): float(line.split()[-2]) for line in out.splitlines()}
raw, imd, hfe = (written[f"{kind}, as the program writes it"] for kind in ("raw", "IMD", "HFE"))
print("floors: the program's start and its writes, nothing else:")
print(f"  vellidor / mkfs.fat >= {(ms['start'] + raw) / ms['mkfs.fat']:.2f}"
      f"   (and with its main screen and end: {(ms['screen'] + raw) / ms['mkfs.fat']:.2f})")
print(f"  IMD / raw >= {(ms['vellidor'] - raw + imd) / ms['vellidor']:.2f}"
      f"   HFE / raw >= {(ms['vellidor'] - raw + hfe) / ms['vellidor']:.2f}   (the raw run's own work kept)")
EOF
