#!/usr/bin/env python3
"""A batch of diskettes three ways, side by side, per diskette.

  batch        vellidor format --count N d%04d.img
  key script   the same N diskettes in one headless run of vellidor, typed
               by a key script ({next A} at each "Format Another")
  mformat      a shell loop of mformat -C -f 1440, one image each

Each round runs the three in turn (the first of them changing from round to
round), each into a fresh directory, so all meet the machine's load alike;
the figures are the medians of the rounds' times a diskette and of each
round's ratios. The same with --label WORK --system DIR (and "y" and the
label in the key script; mformat -v WORK, which copies no system files).
Then the peak resident size of the batch for N and 10 N diskettes.

Usage: bench/batch_bench.py [VELLIDOR] [ROUNDS] [N]   (a release build)
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/vellidor")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 11
COUNT = int(sys.argv[3]) if len(sys.argv) > 3 else 100


def system_dir(at):
    """Stand-ins for the DOS system files, of their sizes in DOS 6.22."""
    os.makedirs(at, exist_ok=True)
    for name, size in (("IO.SYS", 40774), ("MSDOS.SYS", 38138), ("COMMAND.COM", 54645)):
        with open(os.path.join(at, name), "wb") as f:
            f.write(bytes((i * 7 + size) & 0xFF for i in range(size)))


def commands(count, system):
    label = ["--label", "WORK", "--system", "../dos"] if system else []
    one = 'Enter y "WORK" Enter' if system else "Enter n Enter"
    keys = "0 " + " {next A} Enter ".join([one] * count) + " Esc Esc"
    drive_c = ["--drive-c", "../dos"] if system else []
    loop = ("for i in $(seq %d); do mformat -C -f 1440 %s -i m$i.img :: || exit 1; done"
            % (count, "-v WORK" if system else ""))
    return {
        "batch": [BINARY, "format", "--count", str(count), *label, "d%04d.img"],
        "key script": [BINARY, "--drive-a", "1.44m:k%04d.img", *drive_c, "--keys", keys],
        "mformat": ["sh", "-c", loop],
    }


def run(argv, where):
    """Wall time (s) of one run in a fresh directory."""
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    start = time.monotonic()
    process = subprocess.Popen(argv, cwd=where, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    _, status = os.waitpid(process.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv[:6]))
    return wall


def main():
    if shutil.which("mformat") is None:
        sys.exit("mformat is missing (scripts/deps.sh --test)")
    with tempfile.TemporaryDirectory() as scratch:
        system_dir(os.path.join(scratch, "dos"))
        where = os.path.join(scratch, "run")
        for system in (False, True):
            cmds = commands(COUNT, system)
            names = list(cmds)
            times = {name: [] for name in names}
            ratios = {"batch / key script": [], "mformat / batch": []}
            for r in range(ROUNDS):
                order = names[r % len(names):] + names[:r % len(names)]
                t = {name: run(cmds[name], where) / COUNT for name in order}
                for name in names:
                    times[name].append(t[name])
                ratios["batch / key script"].append(t["batch"] / t["key script"])
                ratios["mformat / batch"].append(t["mformat"] / t["batch"])
            print(("with --label --system" if system else "plain") + f", {COUNT} diskettes, {ROUNDS} rounds:")
            for name in names:
                print(f"  {name:12} {statistics.median(times[name]) * 1000:.2f} ms a diskette")
            for name, values in ratios.items():
                print(f"  {name:20} {statistics.median(values):.2f}")
        # Under GNU time: a child of this process would count its size before the exec.
        for count in (COUNT, 10 * COUNT):
            shutil.rmtree(where, ignore_errors=True)
            os.makedirs(where)
            peak = subprocess.run(["/usr/bin/time", "-f", "%M", *commands(count, False)["batch"]], cwd=where,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                  check=True).stderr.split()[-1]
            print(f"batch of {count}: peak {int(peak) / 1024:.1f} MB")


main()
