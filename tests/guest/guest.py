#!/usr/bin/env python3
"""A real kernel floppy driver to test against: a QEMU guest that boots
Debian's own kernel, loads its floppy.ko, runs one shell command against
/dev/fd0 with our programs at hand, and powers off.

Debian's kernel package and busybox-static are fetched with `apt-get
download` into a cache folder and unpacked there, never installed. The
initramfs holds busybox, floppy.ko, the programs given with the libraries
ldd names for them, and the files given. QEMU's diskette controller stands
for the drive, over an image file on the host.

`boot` starts QEMU from a diskette image instead (BIOS, boot sector and
what it loads) and returns the serial port's output and the text screen.

The guest command may ask the host to act at the drive while it runs: a
line `@@MONITOR <command>@@` on its output sends <command> to QEMU's monitor
(`change floppy0 FILE raw`, `eject -f floppy0`, ...), and a line is then
written to the guest's console input; the `host` shell function in the
guest does both (`host eject -f floppy0`).

    tests/guest/guest.py --program build/vellidor --floppy a.img \\
        "vellidor --drive-a 1.44m:/dev/fd0 --keys '0 Enter n Enter Esc Esc'"
    tests/guest/guest.py --boot a.img
"""
import argparse
import fcntl
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

BEGIN = "@@GUEST-BEGIN@@"
STATUS = re.compile(r"@@GUEST-STATUS (\d+)@@")
MONITOR = re.compile(r"@@MONITOR (.*)@@")

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/opt/bin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
insmod /floppy.ko {floppy_args}
n=0
while [ ! -b /dev/fd0 ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
cd /run-here
echo "{begin}"
sh /command.sh
echo "@@GUEST-STATUS $?@@"
poweroff -f
"""


# What the guest command has at hand: `host MONITOR-COMMAND`.
HOST = 'host() { echo "@@MONITOR $*@@"; read -r _reply; }\n'


def cache_dir():
    return Path(os.environ.get("VELLIDOR_GUEST_CACHE") or Path.home() / ".cache" / "vellidor-guest")


def _run(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def _apt(step):
    """Runs step(); when apt's package lists are missing or stale, brings
    them up to date (as root) and runs it once more."""
    try:
        return step()
    except (subprocess.CalledProcessError, LookupError):
        if os.geteuid() != 0:
            raise
        _run(["apt-get", "update", "-qq"])
        return step()


def kernel_package():
    """The kernel package linux-image-amd64 depends on now."""
    def look():
        out = _run(["apt-cache", "depends", "linux-image-amd64"]).stdout
        m = re.search(r"Depends: (linux-image-[0-9][^\s]*-amd64)", out)
        if not m:
            raise LookupError("apt-cache knows no linux-image-amd64 (run apt-get update)")
        return m.group(1)
    return _apt(look)


def download(package, into):
    _apt(lambda: _run(["apt-get", "download", package], cwd=into))


def fetch(cache=None):
    """vmlinuz, floppy.ko and busybox, unpacked in the cache (fetched once)."""
    cache = Path(cache or cache_dir())
    cache.mkdir(parents=True, exist_ok=True)
    with open(cache / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # guests started together fetch once
        return _fetch(cache)


def _fetch(cache):
    package = kernel_package()
    root = cache / package
    vmlinuz, module, busybox = root / "vmlinuz", root / "floppy.ko", cache / "busybox"
    if not (vmlinuz.exists() and module.exists()):
        root.mkdir(parents=True, exist_ok=True)
        with tempfile.TemporaryDirectory(dir=cache) as scratch:
            download(package, scratch)
            deb = next(Path(scratch).glob("*.deb"))
            tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE)
            _run(["tar", "-x", "-C", scratch, "--wildcards", "./boot/vmlinuz-*",
                  "./lib/modules/*/kernel/drivers/block/floppy.ko*"], stdin=tar.stdout)
            if tar.wait() != 0:
                raise RuntimeError(f"dpkg-deb cannot read {deb}")
            shutil.copy(next(Path(scratch).glob("boot/vmlinuz-*")), vmlinuz)
            found = next(Path(scratch).glob("lib/modules/*/kernel/drivers/block/floppy.ko*"))
            if found.suffix != ".ko":
                raise RuntimeError(f"{found.name}: a compressed module, which busybox insmod cannot load")
            shutil.copy(found, module)
    if not busybox.exists():
        with tempfile.TemporaryDirectory(dir=cache) as scratch:
            download("busybox-static", scratch)
            deb = next(Path(scratch).glob("*.deb"))
            _run(["dpkg-deb", "-x", str(deb), scratch])
            shutil.copy(Path(scratch) / "bin" / "busybox", busybox)
    return vmlinuz, module, busybox


def libraries(program):
    """The shared libraries ldd says a program loads, the loader included."""
    out = _run(["ldd", str(program)]).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"=> (/\S+)", line) or re.match(r"\s*(/\S+)", line)
        if m:
            libs.append(Path(m.group(1)))
    return libs


def build_initramfs(into, busybox, module, programs, files, command, floppy_args=""):
    """A newc cpio archive at `into` (the kernel takes it uncompressed);
    `files` maps guest paths to host paths."""
    with tempfile.TemporaryDirectory() as tree:
        root = Path(tree)
        for d in ("bin", "opt/bin", "proc", "sys", "dev", "tmp", "run-here"):
            (root / d).mkdir(parents=True)

        def put(host, guest, mode=None):
            target = root / str(guest).lstrip("/")
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(host, target)  # follows links: the file itself
            if mode is not None:
                target.chmod(mode)

        put(busybox, "/bin/busybox", 0o755)
        put(module, "/floppy.ko")
        for program in programs:
            put(program, f"/opt/bin/{Path(program).name}", 0o755)
            for lib in libraries(program):
                put(lib, lib, 0o755)
        for guest, host in files.items():
            put(host, guest)
        (root / "init").write_text(INIT.format(floppy_args=floppy_args, begin=BEGIN))
        (root / "init").chmod(0o755)
        (root / "command.sh").write_text(HOST + command + "\n")
        names = subprocess.run(["find", "."], cwd=root, check=True, stdout=subprocess.PIPE).stdout
        with open(into, "wb") as out:
            subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=names, check=True, stdout=out)


@dataclass
class Floppy:
    image: str = None      # None: an empty drive
    readonly: bool = False  # a write-protected diskette
    kind: str = "144"       # QEMU's drive type: 144, 288, 120 (the first drive's, for all)


@dataclass
class Result:
    status: int             # the guest command's exit status; None if it never ended
    output: str             # what it wrote (and the guest's console after it)
    seconds: float          # from QEMU's start to its end
    console: str = field(repr=False, default="")


def accelerators():
    # TCG unless asked: CI has no KVM, and a nested one can be slower still.
    return (os.environ.get("VELLIDOR_GUEST_ACCEL") or "tcg").split(",")


def run(command, programs=(), files=None, floppies=(Floppy(),), floppy_args="", timeout=240, cache=None,
        log=None):
    """Boots the guest, runs `command` (a shell command) in /run-here, returns its Result."""
    vmlinuz, module, busybox = fetch(cache)
    with tempfile.TemporaryDirectory() as scratch:
        initrd = Path(scratch) / "initrd.cpio"
        build_initramfs(initrd, busybox, module, programs, files or {}, command, floppy_args)
        sock = Path(scratch) / "monitor"
        args = ["qemu-system-x86_64", "-machine", "pc", "-m", "512", "-nodefaults", "-no-user-config",
                "-display", "none", "-serial", "stdio", "-monitor", f"unix:{sock},server,nowait",
                "-no-reboot", "-kernel", str(vmlinuz), "-initrd", str(initrd),
                "-append", "console=ttyS0 quiet loglevel=3 panic=-1"]
        for accel in accelerators():
            args += ["-accel", accel]
        for index, f in enumerate(floppies):
            drive = f"if=floppy,index={index}"
            if f.image:
                drive += f",file={f.image},format=raw" + (",readonly=on" if f.readonly else "")
            args += ["-drive", drive]
        # The drive type where QEMU cannot tell it from an image (an empty
        # drive would be a 2.88 MB one).
        args += ["-global", f"isa-fdc.fallback={floppies[0].kind}"]
        start = time.monotonic()
        qemu = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        console, pending, monitor = b"", b"", None
        try:
            while True:
                left = timeout - (time.monotonic() - start)
                if left <= 0:
                    break
                ready, _, _ = select.select([qemu.stdout], [], [], min(left, 1.0))
                if not ready:
                    continue
                chunk = os.read(qemu.stdout.fileno(), 65536)
                if not chunk:
                    break
                console += chunk
                if log:
                    log.write(chunk.decode(errors="replace"))
                    log.flush()
                pending += chunk
                *lines, pending = pending.split(b"\n")
                for line in lines:
                    m = MONITOR.search(line.decode(errors="replace"))
                    if not m:
                        continue
                    if monitor is None:
                        monitor = Monitor(sock)
                    monitor.command(m.group(1))
                    qemu.stdin.write(b"done\n")
                    qemu.stdin.flush()
        finally:
            if monitor:
                monitor.close()
            if qemu.poll() is None:
                qemu.kill()
            qemu.wait()
        seconds = time.monotonic() - start
    text = console.decode(errors="replace").replace("\r\n", "\n")
    m = STATUS.search(text)
    body = text.split(BEGIN + "\n", 1)[-1] if BEGIN in text else text
    if m:
        body = body[: body.find(m.group(0))]
    return Result(int(m.group(1)) if m else None, body, seconds, text)


def boot(image, until=(), timeout=60, kind="144"):
    """Boots QEMU from a diskette image (read-only) until QEMU ends, a text
    of `until` is on the screen or the serial port, or the time is up.
    Returns (QEMU's status or None, serial output, screen text)."""
    with tempfile.TemporaryDirectory() as scratch:
        sock, dump = Path(scratch) / "monitor", Path(scratch) / "screen"
        args = ["qemu-system-i386", "-display", "none", "-serial", "stdio", "-no-reboot",
                "-monitor", f"unix:{sock},server,nowait", "-boot", "a",
                "-drive", f"file={os.path.abspath(image)},if=floppy,index=0,format=raw,readonly=on",
                "-global", f"floppy.drive-type={kind}", "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
                "-nic", "none"]
        for accel in accelerators():
            args += ["-accel", accel]
        qemu = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        serial, screen, monitor = b"", "", None
        start = time.monotonic()
        try:
            while qemu.poll() is None and time.monotonic() - start < timeout:
                if select.select([qemu.stdout], [], [], 0.5)[0]:
                    serial += os.read(qemu.stdout.fileno(), 65536)
                try:
                    monitor = monitor or Monitor(sock)
                    monitor.command(f'pmemsave 0xb8000 4000 "{dump}"')
                except OSError:
                    continue  # QEMU has ended
                if dump.exists():
                    cells = dump.read_bytes()[0::2]
                    text = cells.decode("cp437")
                    screen = "\n".join(text[i:i + 80].rstrip() for i in range(0, len(text), 80))
                if any(u in screen or u in serial.decode(errors="replace") for u in until):
                    break
            if qemu.poll() is not None:
                serial += qemu.stdout.read()
        finally:
            if monitor:
                monitor.close()
            if qemu.poll() is None:
                qemu.kill()
            status = qemu.wait()
    ended = status if status >= 0 else None
    return ended, serial.decode(errors="replace"), screen


class Monitor:
    """QEMU's human monitor over its unix socket."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        for _ in range(100):
            try:
                self.sock.connect(str(path))
                break
            except OSError:
                time.sleep(0.05)
        self.read_prompt()

    def read_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.decode(errors="replace")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        return self.read_prompt()

    def close(self):
        self.sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", action="append", default=[], help="executable put in the guest's PATH")
    parser.add_argument("--file", action="append", default=[], metavar="HOST=GUEST",
                        help="a host file at a guest path (relative paths under /run-here)")
    parser.add_argument("--floppy", action="append", default=[], metavar="IMAGE[,ro]|empty",
                        help="drive A: (then B:): an image file, ',ro' write-protected, or empty")
    parser.add_argument("--kind", default="144", help="QEMU's drive type for every drive: 144, 288, 120")
    parser.add_argument("--floppy-args", default="", help="arguments to insmod floppy.ko (floppy=0,3,cmos)")
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("--boot", metavar="IMAGE", help="boot QEMU from this diskette image instead")
    parser.add_argument("--until", action="append", default=[], help="with --boot: stop once this text shows")
    parser.add_argument("command", nargs="*")
    a = parser.parse_args()
    if a.boot:
        status, serial, screen = boot(a.boot, a.until, a.timeout, a.kind)
        sys.stdout.write(serial + "\n--- screen ---\n" + screen + "\n")
        sys.exit(124 if status is None else status)
    floppies = []
    for given in a.floppy or ["empty"]:
        image, _, flag = given.partition(",")
        floppies.append(Floppy(None if image == "empty" else os.path.abspath(image), flag == "ro", a.kind))
    files = {}
    for given in a.file:
        host, _, guest = given.partition("=")
        files[guest if guest.startswith("/") else f"/run-here/{guest}"] = host
    result = run(" ".join(a.command), a.program, files, floppies, a.floppy_args, a.timeout)
    sys.stdout.write(result.output)
    print(f"[guest: status {result.status}, {result.seconds:.1f} s]", file=sys.stderr)
    sys.exit(125 if result.status is None else result.status)


if __name__ == "__main__":
    main()
