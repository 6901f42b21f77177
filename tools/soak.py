#!/usr/bin/env python3
"""Random-key soak of the whole program.

Each run gets a drive set-up of its own (the kinds of A: and B:, an image,
a numbered series or nothing in each, write-protect tabs, bad tracks, the
drive speed, a FAT disk image as D:, system files on C:, a settings file),
raw, IMD or HFE image files, start images drawn from a pool (blank, empty,
formatted by mkfs.fat, zeros, random bytes, images of sizes and kinds that
are refused, links to another image; mkfs.fat's images as IMD files by
libdsk and as HFE files by tests/support/make_hfe.py, raw bytes under those
names) and a random key script: the program's keys, typed text and the
drive directives {insert}, {eject}, {protect}, {next} and {wait}, with now
and then {shot} and {text}. It runs headless under a time limit, and then:

- its exit status must be one the launcher documents (0, 1, 2, 3 or 5);
- its standard error must hold no sanitizer report;
- every image it changed whose system area a format of the program
  completed (the program's boot sector, both FATs begun with the media
  byte, no sector of the boot sector, FATs or root still the format's
  fill) must pass `fsck.fat -n`, which may note nothing but the 11 spaces
  of the boot sector's label; an IMD or HFE file is first read to its
  sectors by MAME's floptool, which must read it (an IMD file that holds
  its header alone, the diskette's tracks at 1 Mbit/s being left out, by
  the program's own reader);
- every image whose last diskette, by the result log, got "There Were No
  Errors Reported On This Diskette" must hold that format whole, pass
  fsck.fat as above, and hold the label the run gave it (the volume label
  DOS created, as the trace shows) and the system files the transfer copied,
  byte for byte as mtools reads them: a program whose writes are lost
  fails here.
  Images are not checked where the run was cut off wherever it stood (by
  Abort, by the end of the script at DOS's critical-error prompt or by a
  directive that failed: the PC switched off in the middle of a DOS write),
  nor where a diskette was swapped while the program was at it (between
  its first format call and the end of its label, as the trace shows: DOS
  then goes on writing on another diskette); what fsck.fat says of an image
  whose raw file, the run says, does not keep all the diskette holds (a
  format with a bad track over an image of another layout) is counted
  apart, not failed.

A failed run is kept in the failure directory with its command line
(command.sh, to run it again) and what went wrong (failure.txt).

Usage: tools/soak.py [--vellidor PATH] [--runs N] [--seed S] [--jobs J]
                     [--timeout SECONDS] [--failures DIR] [--progress N]
Exit status 0 when every run passed, 1 otherwise.
"""
import argparse
import concurrent.futures
import os
import json
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time

DOCUMENTED = {0, 1, 2, 3, 5}
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "SUMMARY: UndefinedBehaviorSanitizer", "AddressSanitizer:DEADLYSIGNAL")
KINDS = ["360k", "1.2m", "720k", "1.44m"]
ODD_KINDS = ["0", "5", "255", "error"]
SIZES_KB = {"160k": 160, "180k": 180, "320k": 320, "360k": 360, "720k": 720, "1.2m": 1200,
            "1.44m": 1440, "dmf": 1680, "1.72m": 1722, "2.88m": 2880}
FILL = bytes([0xF6]) * 512
NO_ERRORS = "There Were No Errors Reported On This Diskette"
HERE = os.path.dirname(os.path.abspath(__file__))
# The file formats the images of a run are in, raw most often.
ENDINGS = [".img"] * 4 + [".imd", ".hfe"]


# --- the pool of start images, made once ---

def run_quiet(command, **kw):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_pool(pool, rng):
    """Files the runs copy their start images from: name -> path (None: blank)."""
    images = {"blank": None}
    open(os.path.join(pool, "empty"), "wb").close()
    images["empty"] = os.path.join(pool, "empty")
    for name, kb in SIZES_KB.items():
        path = os.path.join(pool, "zeros-" + name)
        with open(path, "wb") as out:
            out.write(bytes(kb * 1024))
        images["zeros-" + name] = path
    for name in ("360k", "720k", "1.44m", "2.88m"):
        path = os.path.join(pool, "random-" + name)
        with open(path, "wb") as out:
            out.write(rng.randbytes(SIZES_KB[name] * 1024))
        images["random-" + name] = path
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for name in ("360k", "720k", "1.2m", "1.44m", "2.88m"):
        path = os.path.join(pool, "mkfs-" + name)
        if run_quiet(["mkfs.fat", "-C", path, str(SIZES_KB[name])]).returncode != 0:
            continue
        hello = os.path.join(pool, "hello.txt")
        with open(hello, "w") as out:
            out.write("hello\n" * 300)
        run_quiet(["mcopy", "-i", path, hello, "::/HELLO.TXT"], env=env)
        run_quiet(["mmd", "-i", path, "::/DIR"], env=env)
        images["mkfs-" + name] = path
    # A damaged FAT in a good boot sector: the data question's free space.
    damaged = os.path.join(pool, "mkfs-damaged-fat")
    data = bytearray(open(images["mkfs-1.44m"], "rb").read())
    data[512:512 + 4096] = rng.randbytes(4096)
    open(damaged, "wb").write(bytes(data))
    images["mkfs-damaged-fat"] = damaged
    # mkfs.fat's images as other tools write IMD and HFE files.
    for name, cylinders, sectors, rate, gap3 in (("720k", 80, 9, 250, 80), ("1.44m", 80, 18, 500, 108)):
        raw = images.get("mkfs-" + name)
        if raw is None:
            continue
        imd = os.path.join(pool, "mkfs-%s.imd" % name)
        if run_quiet(["dsktrans", "-itype", "raw", "-otype", "imd", raw, imd]).returncode == 0:
            images["mkfs-%s.imd" % name] = imd
        hfe = os.path.join(pool, "mkfs-%s.hfe" % name)
        if run_quiet([sys.executable, os.path.join(HERE, "..", "tests", "support", "make_hfe.py"), raw, hfe,
                      "--cylinders", str(cylinders), "--sectors", str(sectors), "--rate", str(rate),
                      "--gap3", str(gap3)]).returncode == 0:
            images["mkfs-%s.hfe" % name] = hfe
    # Refused before the run (status 2): a size of no diskette.
    odd = os.path.join(pool, "odd-size")
    open(odd, "wb").write(bytes(1000))
    images["odd-size"] = odd
    return images


def make_system_files(directory, rng):
    for name in ("IO.SYS", "MSDOS.SYS", "COMMAND.COM"):
        with open(os.path.join(directory, name), "wb") as out:
            out.write(rng.randbytes(rng.choice([100, 4000, 30000, 70000])))


def make_disk_image(path, rng, pool):
    """A FAT disk image for D:, sometimes holding the system files."""
    if run_quiet(["mkfs.fat", "-C", path, "2048"]).returncode != 0:
        return False
    if rng.random() < 0.5:
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        system = os.path.join(pool, "system")
        for name in sorted(os.listdir(system)):
            run_quiet(["mcopy", "-i", path, os.path.join(system, name), "::/" + name], env=env)
    return True


# --- one run ---

def place_image(rng, images, target):
    """Puts a start image from the pool at `target` (a blank leaves nothing):
    blanks most often, then mkfs.fat's, an image of no diskette's size seldom;
    an IMD or HFE name gets a file of its format or, seldom, raw bytes."""
    ending = os.path.splitext(target)[1]
    if ending in (".imd", ".hfe"):
        own = [n for n in images if n.endswith(ending)]
        choice = rng.choices(["blank", "own", "raw"], weights=[6, 3, 1])[0]
        if choice == "own" and own:
            shutil.copyfile(images[rng.choice(own)], target)
        elif choice == "raw":
            raw = [n for n in images if images[n] is not None and not n.endswith((".imd", ".hfe"))]
            shutil.copyfile(images[rng.choice(raw)], target)
        return
    names = [n for n in images if not n.endswith((".imd", ".hfe"))]
    weights = [6 if n == "blank" else 0.3 if n == "odd-size" else 2 if n.startswith("mkfs") else 1 for n in names]
    choice = rng.choices(names, weights=weights)[0]
    if images[choice] is not None:
        shutil.copyfile(images[choice], target)


PLAIN = ["0", "1", "2", "3", "4", "5", "Enter", "y", "Y", "n", "N", "Esc", "Alt+C", "Alt+D", "Tab", "Up",
         "Down", "Space", "Backspace", "F1", "Alt+F", "7", "8", "9", "r", "f", "R"]


# The selections each drive kind takes (others are refused or fail).
FITTING = {"360k": "5", "1.2m": "135", "720k": "4", "1.44m": "024"}


def key_script(rng, names, drives, fitting):
    """A random script that roughly follows the program's prompts (a selection,
    the mount prompt, the data question, the transfer, the label, "Format
    Another"), with directives between the keys and now and then any key in
    place of the one expected; `names` are the image files to insert,
    `fitting` the selections the drives take."""
    tokens = []

    def directives(chance):
        while rng.random() < chance:
            drive = rng.choice(drives)
            r = rng.random()
            if r < 0.3:
                tokens.append("{insert %s %s}" % (drive, rng.choice(names)))
            elif r < 0.45:
                tokens.append("{eject %s}" % drive)
            elif r < 0.6:
                tokens.append("{protect %s %s}" % (drive, rng.choice(["on", "off"])))
            elif r < 0.75:
                tokens.append("{next %s}" % drive)
            elif r < 0.95:
                tokens.append("{wait %s}" % rng.choice(["0.5", "1", "3", "10", "16", "25", "37", "40", "60"]))
            else:
                tokens.append(rng.choice(["{shot s%d.png}", "{text s%d.txt}"]) % rng.randint(0, 3))

    def key(expected):
        tokens.append(rng.choice(PLAIN) if rng.random() < 0.12 else expected)

    for _ in range(rng.randint(1, 4)):
        directives(0.3)
        if rng.random() < 0.1:  # the colour editor
            tokens.append("Alt+C")
            for _ in range(rng.randint(0, 6)):
                tokens.append(rng.choice(["Enter", "Tab", "Down", "Up", '"%d"' % rng.randint(0, 16), "Alt+D"]))
            tokens.append("Esc")
            continue
        key(rng.choice(fitting if rng.random() < 0.8 else "012345"))
        directives(0.3)
        key(rng.choice(["Enter"] * 9 + ["Esc"]))  # the mount prompt
        if rng.random() < 0.4:
            key(rng.choice(["y", "y", "n"]))  # the data question, where it is asked
        directives(0.35)
        key(rng.choice(["y", "n", "n"]))  # the system transfer
        if rng.random() < 0.6:
            text = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 _-!.") for _ in range(rng.randint(1, 13)))
            if text.strip():
                tokens.append('"' + text + '"')
        key("Enter")  # the label
        for _ in range(rng.randint(0, 2)):
            key(rng.choice(["r", "f", "R"]))  # DOS's critical-error prompt, where it stands
        directives(0.3)
        key(rng.choice(["Enter", "Enter", "Esc"]))  # "Format Another"
    if rng.random() < 0.01:
        tokens.insert(rng.randrange(len(tokens) + 1), "a")  # Abort, where the prompt stands (status 5)
    if rng.random() < 0.7:
        tokens += ["Esc", "Esc"]
    return " ".join(tokens)


def set_up(rng, directory, images, pool):
    """Makes the run's files; returns the command line and the images to check."""
    args = []
    a, b, x = ("%s%s" % (n, rng.choice(ENDINGS)) for n in "abx")
    names = [a, b, "c1.img", x]
    for name in (a, b, x):
        place_image(rng, images, os.path.join(directory, name))
    drives = ["A"]
    kind_a = rng.choice(KINDS) if rng.random() < 0.9 else rng.choice(ODD_KINDS)
    series = rng.random() < 0.25
    if series:
        start = rng.randint(0, 3)
        ending = rng.choice(ENDINGS)
        for n in range(start, start + 4):
            name = "d%02d%s" % (n, ending)
            names.append(name)
            if rng.random() < 0.6:
                place_image(rng, images, os.path.join(directory, name))
        args += ["--drive-a", kind_a + ":d%02d" + ending, "--series-start", "A:%d" % start]
    else:
        args += ["--drive-a", kind_a + ":" + a]
    if rng.random() < 0.5:
        kind_b = rng.choice(KINDS) if rng.random() < 0.9 else rng.choice(ODD_KINDS)
        link = "l" + os.path.splitext(a)[1]
        image_b = rng.choice([b, b, x, link, ""])
        args += ["--drive-b", kind_b + (":" + image_b if image_b else "")]
        drives.append("B")
    elif rng.random() < 0.03:
        drives.append("B")  # directives at a drive that is not fitted (status 1)
    # A link to drive A's image: one file, refused beside it.
    link = "l" + os.path.splitext(a)[1]
    if os.path.exists(os.path.join(directory, a)) and rng.random() < 0.3:
        os.symlink(a, os.path.join(directory, link))
        names.append(link)
    for drive in drives:
        if rng.random() < 0.1:
            args += ["--write-protect", drive]
        if rng.random() < 0.1:
            args += ["--bad-track", "%s:%d:%d%s" % (drive, rng.randint(1, 79), rng.randint(0, 1),
                                                    rng.choice(["", ":1", ":2", ":5"]))]
    args += ["--drive-speed", rng.choice(["instant", "instant", "fast", "real"])]
    c = os.path.join(directory, "c")
    os.mkdir(c)
    args += ["--drive-c", c]
    if rng.random() < 0.6:
        make_system_files(c, rng)
    if rng.random() < 0.3:
        with open(os.path.join(c, "VELLIDOR.INI"), "wb") as out:
            out.write(rng.randbytes(rng.choice([0, 5, 21, 127, 128, 300])))
    if rng.random() < 0.2 and make_disk_image(os.path.join(directory, "d.disk"), rng, pool):
        args += ["--drive-d", "d.disk"]
        if rng.random() < 0.5:
            args += ["--start", "D:\\"]
    if rng.random() < 0.2:
        args += ["--dos-version", rng.choice(["3.30", "5.00", "10.00"])]
    kinds = [a.split(":")[0] for a in args[1::2] if a.split(":")[0] in FITTING]
    fitting = "".join(FITTING[k] for k in kinds) or "012345"
    args += ["--keys", key_script(rng, names, drives, fitting), "--screen-text", "end.txt"]
    return args, names


def fsck_complaints(image):
    run = subprocess.run(["fsck.fat", "-n", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         errors="replace")
    lines, label_note, note_follows = [], False, False
    for line in run.stdout.splitlines():
        if line == "Label '' stored in boot sector is not valid." or (
                line.startswith("Volume label '") and
                line.endswith("' stored in root directory and label '' stored in boot sector and different.")):
            label_note = note_follows = True
            continue
        if note_follows and line.startswith("  Auto-"):
            note_follows = False
            continue
        note_follows = False
        if not line or line.startswith("fsck.fat ") or line == "Leaving filesystem unchanged." or " files, " in line:
            continue
        lines.append(line)
    if run.returncode != 0 and not (run.returncode == 1 and label_note):
        lines.append("fsck.fat status %d" % run.returncode)
    return lines


def listed_twice(hfe):
    """An HFE file of 42 cylinders or fewer as floptool (MAME 0.251) loads
    it: the view of an 80-track drive that double-steps, each cylinder's
    track listed twice."""
    cylinders = hfe[9]
    if cylinders > 42:
        return hfe, False
    hfe = bytearray(hfe)
    at = (hfe[18] | hfe[19] << 8) * 512
    entries = bytes(hfe[at:at + 4 * cylinders])
    hfe[9] = 2 * cylinders
    for c in range(2 * cylinders):
        hfe[at + 4 * c:at + 4 * c + 4] = entries[4 * (c // 2):4 * (c // 2) + 4]
    return bytes(hfe), True


def sectors_of(path, work):
    """The raw image of the diskette an image file holds: a raw file is its
    own; an IMD or HFE file is read by floptool. None when floptool cannot."""
    ending = os.path.splitext(path)[1]
    if ending not in (".imd", ".hfe"):
        return path, open(path, "rb").read()
    source, doubled = path, False
    if ending == ".hfe":
        data, doubled = listed_twice(open(path, "rb").read())
        source = os.path.join(work, "floptool.hfe")
        open(source, "wb").write(data)
    raw = os.path.join(work, "floptool.raw")
    if os.path.exists(raw):
        os.remove(raw)
    if run_quiet(["floptool", "flopconvert", ending[1:], "pc", source, raw]).returncode != 0 or not os.path.exists(raw):
        return None, None
    data = open(raw, "rb").read()
    if doubled:  # the even cylinders: two sides of `per` sectors each
        per = struct.unpack_from("<H", data, 24)[0] if len(data) >= 512 else 0
        cylinder = 2 * per * 512
        if cylinder:
            data = b"".join(data[at:at + cylinder] for at in range(0, len(data) - cylinder + 1, 2 * cylinder))
            open(raw, "wb").write(data)
    return raw, data


def format_completed(data):
    """True when a format wrote this image's whole system area (see above)."""
    if len(data) < 512 or data[510:512] != b"\x55\xaa" or data[3:6] != b"DOS":
        return False  # no boot sector of this program's format ("DOS 6.22" at 03h)
    bytes_per_sector, per_cluster, reserved, fats, root_entries, total16, media, per_fat = struct.unpack_from(
        "<HBHBHHBH", data, 11)
    total = total16 or struct.unpack_from("<I", data, 32)[0]
    if (bytes_per_sector != 512 or per_cluster == 0 or per_cluster & (per_cluster - 1) or reserved == 0 or
            fats not in (1, 2) or per_fat == 0 or total * 512 > len(data) or root_entries == 0):
        return False
    root_sectors = (root_entries * 32 + 511) // 512
    end = reserved + fats * per_fat + root_sectors
    if end * 512 > len(data):
        return False
    if any(data[s * 512:(s + 1) * 512] == FILL for s in range(end)):
        return False
    return all(data[(reserved + f * per_fat) * 512] == media and data[(reserved + f * per_fat) * 512 + 1] == 0xFF
               for f in range(fats))


def own_reader_takes(vellidor, path, work):
    """True when the program's own reader opens `path` as a diskette (a copy
    of it: the run writes nothing, yet it is the soak's only copy)."""
    copy = os.path.join(work, "own" + os.path.splitext(path)[1])
    shutil.copyfile(path, copy)
    run = run_quiet([vellidor, "--drive-a", "1.44m:" + copy, "--keys", "Esc"], cwd=work, timeout=60)
    return run.returncode == 0


def header_alone(imd):
    """An IMD file that ends with its header: no track is in it."""
    return imd.startswith(b"IMD ") and imd.find(b"\x1a") == len(imd) - 1


TRACE_CALL = re.compile(r"\s*(1[36]|21)/([0-9A-F]{2}) (.*?) -> (.*)$")
SCRIPT_STEP = re.compile(r'"[^"]*"|\{[^}]*\}|\S+')
KEY_READS = {("16", "00"), ("16", "10"), ("21", "01"), ("21", "07"), ("21", "08")}


def register(registers, name):
    found = re.search(r"(?:^| )%s=([0-9A-F]+)\b" % name, registers)
    return int(found.group(1), 16) if found else None


# What a key of the script gives a read: its character, or for an extended
# key its scan code (DOS gives a zero and then the scan code).
EXTENDED = {"Up": 0x48, "Down": 0x50, "F1": 0x3B, "Alt+C": 0x2E, "Alt+D": 0x20, "Alt+F": 0x21}
NAMED = {"Enter": 0x0D, "Esc": 0x1B, "Tab": 0x09, "Space": 0x20, "Backspace": 0x08}


def script_steps(script, left=0):
    """The script's keys, each as a read gives it (None: not known here),
    and its {insert}, {eject} and {next}: (drive, keys before it, whether a
    {wait} comes before it among the directives between the same keys: the
    front end then carries it out while the PC works); without the `left`
    steps at its end that the run did not get to (a quoted text is a step a
    character)."""
    steps = []
    for step in SCRIPT_STEP.findall(script):
        if step.startswith('"'):
            steps += [("key", ord(c)) for c in step[1:-1]]
        elif step.startswith("{"):
            words = step[1:-1].split() or [""]
            steps.append((words[0], words[1] if len(words) > 1 else ""))
        else:
            steps.append(("key", ("extended", EXTENDED[step]) if step in EXTENDED else
                          NAMED.get(step, ord(step) if len(step) == 1 else None)))
    keys, swaps, waited = [], [], False
    for kind, what in steps[:len(steps) - left]:
        if kind == "key":
            keys.append(what)
            waited = False
        elif kind == "wait":
            waited = True
        elif kind in ("insert", "eject", "next") and what[:1] in ("A", "B"):
            swaps.append(("AB".index(what[0]), len(keys), waited))
    return keys, swaps


def aligned(reads, keys, backwards):
    """The key each read is, by its value: the earliest key it can be, or
    the latest; keys passed over went where the trace does not show them
    (DOS's critical-error prompt). None when the reads are not the keys'."""
    order = range(len(reads) - 1, -1, -1) if backwards else range(len(reads))
    at, k, step = [None] * len(reads), len(keys) - 1 if backwards else 0, -1 if backwards else 1
    for i in order:
        while 0 <= k < len(keys) and keys[k] is not None and keys[k] != reads[i][1]:
            k += step
        if not 0 <= k < len(keys):
            return None
        at[i] = k
        k += step
    return at


def diskette_sessions(trace, script, left=0):
    """The diskettes the program formatted, as the trace of INT 13h, 16h and
    21h shows them, drive by drive (0: A:, 1: B:) in order: for each, the name
    of the volume label DOS created on it (None: none) and whether the
    script may have swapped the diskette (or taken it out) while the program
    was still writing it. The front end carries a directive out at the key
    read after it, or, behind a {wait} or at a drive call that failed, while
    the PC works before that read; keys read at DOS's critical-error prompt
    are not in the trace, and a directive among them may come anywhere
    between the reads that are. One begins at a format of cylinder 0 head 0
    that follows other calls on its drive (a retry of it, after a reset, is
    the same) and its writes end before the next one on the drive."""
    sessions, at, first, reads, failed = {0: [], 1: []}, {}, {}, [], {0: [], 1: []}
    extended = False
    for number, line in enumerate(open(trace, errors="replace")):
        call = TRACE_CALL.match(line)
        if not call:
            continue
        interrupt, function, given, got = call.groups()
        if (interrupt, function) in KEY_READS:
            key = register(got, "AL")
            if extended:
                reads[-1] = (reads[-1][0], ("extended", key))
            elif interrupt == "16" and key in (0x00, 0xE0):
                reads.append((number, ("extended", register(got, "AH"))))
            else:
                reads.append((number, key))
            extended = interrupt == "21" and not extended and key == 0
        elif interrupt == "13":
            drive = register(given, "DL")
            if drive not in sessions or function == "00":
                continue
            if register(got, "CF") == 1:
                failed[drive].append(number)
            if function == "05" and register(given, "CH") == 0 and register(given, "DH") == 0:
                if not first.get(drive):
                    at[drive] = {"label": None, "start": number, "end": number}
                    sessions[drive].append(at[drive])
                    first[drive] = True
                continue
            first[drive] = False
            if drive in at and function in ("03", "05"):
                at[drive]["end"] = number
        elif function == "3C" and (register(given, "CX") or 0) & 0x08 and register(got, "CF") == 0:
            path = re.search(r'DS:DX="(.*)"', given)
            if path and len(path.group(1)) > 3 and path.group(1)[1:3] == ":\\":
                drive = ord(path.group(1)[0].upper()) - ord("A")
                if drive in at:
                    at[drive]["label"] = path.group(1)[3:]
    # A directive before key k comes after the last read that is surely of
    # a key before k and no later than the first read surely of k or after.
    keys, swaps = script_steps(script, left)
    earliest, latest = aligned(reads, keys, False), aligned(reads, keys, True)
    for drive, k, waited in swaps:
        if earliest is None or latest is None:
            after, before = -1, float("inf")  # not this script's reads: anywhere
        else:
            after = max([reads[i][0] for i in range(len(reads)) if latest[i] < k] or [-1])
            before = min([reads[i][0] for i in range(len(reads)) if earliest[i] >= k] or [float("inf")])
            at_read = [reads[i][0] for i in range(len(reads)) if earliest[i] == k and latest[i] == k]
            if at_read and not waited and not any(after < n < before for n in failed[drive]):
                after = at_read[0] - 1  # at the key read
        for session in sessions[drive]:
            if after < session["end"] and before > session["start"]:
                session["swapped"] = True
    return sessions


def label_of(name):
    """The 11 bytes of the volume label DOS makes of a file name, as a
    directory lister shows them (trailing spaces gone, letters in capitals):
    "work.x" -> "WORK    X"."""
    base, _, extension = name.partition(".")
    return "".join(c.upper() if "a" <= c <= "z" else c for c in base[:8].ljust(8) + extension[:3]).rstrip()


def volume_label(data):
    """The volume label in the root directory of a FAT image; "" when none."""
    reserved, fats, root_entries = struct.unpack_from("<H", data, 14)[0], data[16], struct.unpack_from("<H", data, 17)[0]
    at = (reserved + fats * struct.unpack_from("<H", data, 22)[0]) * 512
    for entry in range(at, min(at + 32 * root_entries, len(data) - 31), 32):
        if data[entry] == 0:
            break
        if data[entry] != 0xE5 and data[entry + 11] & 0x08 and data[entry + 11] & 0x0F != 0x0F:
            return data[entry:entry + 11].decode("latin-1").rstrip()
    return ""


def kept_whole(vellidor, path, work, label, system_files, sources):
    """What is wrong with an image the program said it formatted without
    errors: it must hold that format, pass fsck.fat, hold `label` (None: not
    known) and each of `system_files` as one of its `sources` holds it.
    None where the file cannot show it to other tools: an IMD file of its
    header alone, or a layout floptool does not read."""
    name = os.path.basename(path)
    if not os.path.isfile(path):
        return ["%s is not there after a format without errors" % name]
    raw, data = sectors_of(path, work)
    if raw is None:
        if name.endswith(".imd") and header_alone(open(path, "rb").read()) and own_reader_takes(vellidor, path, work):
            return None  # its tracks at 1 Mbit/s left out, as the run says
        return ["%s, formatted without errors, cannot be read" % name]
    if not format_completed(data):
        if path.endswith((".imd", ".hfe")):
            return None  # a layout floptool does not read as one (40 tracks in an 80-track drive)
        return ["%s does not hold the format that ended without errors" % name]
    problems = ["fsck.fat -n %s: %s" % (name, c) for c in fsck_complaints(raw)]
    if label is not None and volume_label(data) != label:
        problems.append("%s has the label %r, not %r" % (name, volume_label(data), label))
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for file in system_files:
        copy = os.path.join(work, "system-file")
        if os.path.exists(copy):
            os.remove(copy)
        run_quiet(["mcopy", "-n", "-i", raw, "::/" + file, copy], env=env)
        if not os.path.exists(copy):
            problems.append("%s does not hold %s, which the transfer copied" % (name, file))
            continue
        held = open(copy, "rb").read()
        wanted = [open(s, "rb").read() for s in (os.path.join(d, file) for d in sources) if os.path.isfile(s)]
        if wanted and held not in wanted:
            problems.append("%s holds %s, but not as the transfer copied it" % (name, file))
    return problems


def results_of(log):
    """The result log's lines (JSON), those that do not parse left out."""
    if not os.path.exists(log):
        return []
    lines = []
    for line in open(log, errors="replace"):
        try:
            lines.append(json.loads(line))
        except ValueError:
            pass
    return lines


def one_run(index, seed, vellidor, images, pool, timeout, failures):
    rng = random.Random(seed * 1_000_003 + index)
    directory = tempfile.mkdtemp(prefix="vellidor-soak-")
    work = tempfile.mkdtemp(prefix="vellidor-soak-check-")
    try:
        args, names = set_up(rng, directory, images, pool)
        args += ["--result-log", "result.json", "--trace", "trace.txt", "--trace-only", "13,16,21"]
        before = {}
        for name in os.listdir(directory):
            path = os.path.join(directory, name)
            if name.endswith(tuple(ENDINGS)) and os.path.isfile(path) and not os.path.islink(path):
                before[name] = open(path, "rb").read()
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
        command = [vellidor] + args
        problems = []
        started = time.monotonic()
        try:
            run = subprocess.run(command, cwd=directory, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=timeout, text=True, errors="replace")
            status, stderr = run.returncode, run.stderr
        except subprocess.TimeoutExpired:
            status, stderr = None, ""
            problems.append("no end within %d s (a hang?)" % timeout)
        seconds = time.monotonic() - started
        if status is not None and status not in DOCUMENTED:
            problems.append("exit status %d is not a documented one" % status)
        for mark in SANITIZER_MARKS:
            if mark in stderr:
                problems.append("sanitizer report: " + mark)
                break
        end_screen = ""
        if os.path.exists(os.path.join(directory, "end.txt")):
            end_screen = open(os.path.join(directory, "end.txt"), errors="replace").read()
        # Where the run was cut off wherever it stood, as by switching the PC
        # off: Abort, the end of the script at DOS's critical-error prompt, a
        # directive that failed (the run then writes no screen text).
        powered_off = (status == 5 or (status == 3 and "Abort, Retry, Fail?" in end_screen) or
                       (status == 1 and not os.path.exists(os.path.join(directory, "end.txt"))))
        # The files of the images that the run says do not keep all the
        # diskette holds (tracks of two layouts, unformatted tracks), by any
        # name: what other tools read of them may not be the diskette.
        unkept_files = {os.path.realpath(os.path.join(directory, line[len("vellidor: "):line.index(": the raw image")]))
                        for line in stderr.splitlines()
                        if line.startswith("vellidor: ") and ": the raw image is in the " in line and
                        "does not keep all the diskette holds" in line}
        # A diskette swapped while the program was at it: DOS went on
        # writing on the one put in, as with the PC switched off.
        trace = os.path.join(directory, "trace.txt")
        script = args[args.index("--keys") + 1]
        left = re.search(r"the program ended with (\d+) steps? of the key script left", stderr)
        sessions = diskette_sessions(trace, script, int(left.group(1)) if left else 0) if os.path.exists(
            trace) else {0: [], 1: []}
        swapped = any(s.get("swapped") for drive in sessions.values() for s in drive)
        counts = {"checked": {}, "unkept": 0, "whole": 0, "unread": 0, "swapped": int(swapped and not powered_off)}
        checked = counts["checked"]  # images checked by ending
        if status is not None and not powered_off and not swapped:
            for name in sorted(set(names)):
                path = os.path.join(directory, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                if before.get(name) == open(path, "rb").read():
                    continue
                raw, data = sectors_of(path, work)
                if raw is None:
                    if not (name.endswith(".imd") and header_alone(open(path, "rb").read()) and
                            own_reader_takes(vellidor, path, work)):
                        problems.append("floptool cannot read %s" % name)
                    continue
                if not format_completed(data):
                    continue
                ending = os.path.splitext(name)[1]
                checked[ending] = checked.get(ending, 0) + 1
                complaints = fsck_complaints(raw)
                if complaints and os.path.realpath(path) in unkept_files:
                    counts["unkept"] += 1
                    continue
                for complaint in complaints:
                    problems.append("fsck.fat -n %s: %s" % (name, complaint))
            # The last diskette formatted in each image, with what the trace
            # shows of it where its diskettes and the log's lines pair up.
            results = [r for r in results_of(os.path.join(directory, "result.json")) if r.get("formatted")]
            last = {}
            for drive, letter in ((0, "A:"), (1, "B:")):
                lines = [r for r in results if r.get("drive") == letter]
                paired = len(lines) == len(sessions[drive])
                for n, r in enumerate(lines):
                    r["label_created"] = sessions[drive][n]["label"] if paired else False
            for r in results:
                if r.get("image"):
                    last[os.path.realpath(os.path.join(directory, r["image"]))] = r
            sources = [os.path.join(directory, "c"), os.path.join(pool, "system")]
            for path, r in sorted(last.items()):
                if r.get("result") != NO_ERRORS or not r.get("finished") or path in unkept_files:
                    continue
                label = None if r["label_created"] is False else label_of(r["label_created"] or "")
                found = kept_whole(vellidor, path, work, label, r.get("system_files") or [], sources)
                if found is None:
                    counts["unread"] += 1
                    continue
                counts["whole"] += 1
                problems += found
        if problems and failures:
            kept = os.path.join(failures, "run-%d-%d" % (seed, index))
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(directory, kept, symlinks=True)
            with open(os.path.join(kept, "command.sh"), "w") as out:
                out.write("#!/bin/sh\n# start images as they were are not kept; the run left these\ncd \"$(dirname \"$0\")\"\n")
                out.write(" ".join(shlex.quote(a) for a in command) + "\n")
            with open(os.path.join(kept, "failure.txt"), "w") as out:
                out.write("\n".join(problems) + "\n\n" + stderr)
        return index, status, counts, seconds, problems, " ".join(shlex.quote(a) for a in args)
    finally:
        shutil.rmtree(directory, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vellidor", default="build/vellidor")
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--timeout", type=int, default=120)
    parser.add_argument("--failures", default="soak-failures")
    parser.add_argument("--progress", type=int, default=0, help="a line after every N runs (default: none)")
    options = parser.parse_args()
    vellidor = os.path.abspath(options.vellidor)
    failures = os.path.abspath(options.failures)
    os.makedirs(failures, exist_ok=True)
    for tool in ("fsck.fat", "mkfs.fat", "mcopy", "dsktrans", "floptool"):
        if not shutil.which(tool):
            sys.exit("soak: %s is needed (scripts/deps.sh installs it)" % tool)

    started = time.monotonic()
    statuses, checked, unkept, whole, unread, swapped, failed, slowest = {}, {}, 0, 0, 0, 0, [], 0.0
    with tempfile.TemporaryDirectory(prefix="vellidor-soak-pool-") as pool:
        rng = random.Random(options.seed)
        images = make_pool(pool, rng)
        os.mkdir(os.path.join(pool, "system"))
        make_system_files(os.path.join(pool, "system"), rng)
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as jobs:
            futures = [jobs.submit(one_run, i, options.seed, vellidor, images, pool, options.timeout, failures)
                       for i in range(options.runs)]
            for future in concurrent.futures.as_completed(futures):
                index, status, counts, seconds, problems, args = future.result()
                statuses[status] = statuses.get(status, 0) + 1
                for ending, n in counts["checked"].items():
                    checked[ending] = checked.get(ending, 0) + n
                unkept += counts["unkept"]
                whole += counts["whole"]
                unread += counts["unread"]
                swapped += counts["swapped"]
                slowest = max(slowest, seconds)
                done = sum(statuses.values())
                if options.progress and done % options.progress == 0:
                    print("soak: %d runs done in %.0f s, %d images formatted without errors checked, %d failed"
                          % (done, time.monotonic() - started, whole, len(failed)), flush=True)
                if problems:
                    failed.append(index)
                    print("run %d FAILED: %s\n  vellidor %s" % (index, "; ".join(problems), args), flush=True)
    elapsed = time.monotonic() - started
    shown = ", ".join("%s: %d" % ("hang" if s is None else s, n) for s, n in sorted(statuses.items(), key=str))
    kinds = ", ".join("%s %d" % (e, checked.get(e, 0)) for e in (".img", ".imd", ".hfe"))
    print("soak: %d runs (seed %d) in %.0f s, slowest %.1f s; exit statuses %s; %d images checked with fsck.fat (%s) "
          "(%d of them complained of, where the run said the file does not keep the diskette); %d images "
          "formatted without errors checked for their label and system files (%d more that floptool does not "
          "read as the diskette); %d runs not checked for a diskette swapped during a format; %d failed"
          % (options.runs, options.seed, elapsed, slowest, shown, sum(checked.values()), kinds, unkept, whole,
             unread, swapped, len(failed)))
    if failed:
        print("soak: failed runs kept in %s" % failures)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
