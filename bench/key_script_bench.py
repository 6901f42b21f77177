#!/usr/bin/env python3
"""Time and peak memory of long key scripts, from start to exit.

Each script is written to a keys file and run headless with C: a scratch
directory; the figures are the wall time and the peak resident size of the
whole process (the program's own work included):

  quoted text   one 5 MB quoted text (the first key ends the program)
  names, held   Esc and then 2,000,000 key names (the keys are parsed and held)
  names, read   2,000,000 Up keys, every one read at the selection prompt
  directives    2,000,000 {protect A on}, carried out at the first key read

Usage: bench/key_script_bench.py [VELLIDOR]   (a release build is best)
"""
import os
import subprocess
import sys
import tempfile
import time

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/vellidor")
COUNT = 2_000_000

# Each script as its first piece, a piece repeated and the last piece; written
# piece by piece, so that this process stays small (a child's peak counts
# what it had before the exec).
SCRIPTS = [
    ("quoted text", '"', "A", 5_000_000, '"'),
    ("names, held", "Esc", " Up", COUNT, ""),
    ("names, read", "Up", " Up", COUNT - 1, ""),
    ("directives", "{protect A on}", " {protect A on}", COUNT - 1, ""),
]


def run(directory, keys_file):
    start = time.monotonic()
    process = subprocess.Popen([BINARY, "--keys-file", keys_file, "--drive-c", directory],
                               cwd=directory, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    return time.monotonic() - start, usage.ru_maxrss, os.waitstatus_to_exitcode(status)


def main():
    with tempfile.TemporaryDirectory() as directory:
        print(f"{'script':<14} {'bytes':>10} {'seconds':>8} {'peak MB':>8} status")
        for name, first, piece, times, last in SCRIPTS:
            keys_file = os.path.join(directory, "keys.txt")
            with open(keys_file, "w") as out:
                out.write(first)
                for _ in range(times // 1000):
                    out.write(piece * 1000)
                out.write(piece * (times % 1000) + last)
            seconds, peak_kb, status = run(directory, keys_file)
            size = os.path.getsize(keys_file)
            print(f"{name:<14} {size:>10} {seconds:>8.2f} {peak_kb / 1024:>8.1f} {status}")


if __name__ == "__main__":
    main()
