#!/usr/bin/env python3
"""A real kernel floppy driver to test against: a QEMU guest that boots
Debian's own kernel, loads its floppy.ko, runs one shell command against
/dev/fd0 with our programs at hand, and powers off.

Debian's kernel package and busybox-static are fetched with `apt-get
download` into a cache folder and unpacked there, never installed. The
initramfs holds busybox, floppy.ko, the programs given with the libraries
ldd names for them, and the files given. QEMU's diskette controller stands
for the drive, over an image file on the host.

With `usb`, the guest loads Debian's USB and SCSI disk drivers too, with
dummy_hcd and gadgetfs, so that a USB device written in user space (the
model diskette drive, tests/guest/ufi_drive.c) is driven by the kernel's own
usb-storage, sd and sg; `disks` are image files the guest sees as virtio
disks (/dev/vda, /dev/vdb ... in order), which carry a medium's bytes in and
out; `usb_stick` is an image on QEMU's own usb-storage device (a USB stick,
interface subclass 06). The guest command then has at hand:

    ufi_drive_start [SETTING...] MEDIUM   starts the model drive, waits for
                                          its sd and sg nodes: $UFI_SD, $UFI_SG
    ufi WORD [ARG]                        tells the model drive (eject, ...)
    usb_sd SUBCLASS                       the sd node of a USB mass-storage
                                          interface of that subclass

and users `fmt` (in group disk) and `nobody` to run as (`su fmt -c ...`).

`boot` starts QEMU from a diskette image instead (BIOS, boot sector and
what it loads) and returns the serial port's output and the text screen.

The guest command may ask the host to act at the drive while it runs: a
line `@@MONITOR <command>@@` on its output sends <command> to QEMU's monitor
(`change floppy0 FILE raw`, `eject -f floppy0`, ...), and a line is then
written to the guest's console input; the `host` shell function in the
guest does both (`host eject -f floppy0`).

    tests/guest/guest.py --program build/vellidor --floppy a.img \\
        "vellidor --drive-a 1.44m:/dev/fd0 --keys '0 Enter n Enter Esc Esc'"
    tests/guest/guest.py --program build-test/tests/ufi_drive --program /usr/bin/ufiformat \\
        --disk a.img 'ufi_drive_start /dev/vda && ufiformat -i $UFI_SD'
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
{usb}n=0
while [ ! -b /dev/fd0 ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
cd /run-here
echo "{begin}"
sh /command.sh
echo "@@GUEST-STATUS $?@@"
poweroff -f
"""


# With usb: the drivers in the order their dependencies ask (the guest has
# no depmod), the gadget file system, and the users.
USB_INIT = r"""for m in /modules/*.ko; do insmod $m; done
mkdir -p /dev/gadget
mount -t gadgetfs gadgetfs /dev/gadget
echo 'root:x:0:0::/:/bin/sh' > /etc/passwd
echo 'fmt:x:1000:1000::/tmp:/bin/sh' >> /etc/passwd
echo 'nobody:x:65534:65534::/tmp:/bin/sh' >> /etc/passwd
printf 'root:x:0:\ndisk:x:6:fmt\nfmt:x:1000:\nnogroup:x:65534:\n' > /etc/group
"""

# What the guest command has at hand: `host MONITOR-COMMAND`.
HOST = 'host() { echo "@@MONITOR $*@@"; read -r _reply; }\n'

# And with usb: the model drive and the sd nodes of USB interfaces. Without
# udev, the nodes get the group and mode its rules would give (disk, 0660).
USB_HOST = r"""
usb_sd() {
  for b in /sys/block/sd*; do
    [ -e "$b/device" ] || continue
    d=$(readlink -f "$b/device")
    while [ "$d" != /sys ] && [ ! -f "$d/bInterfaceSubClass" ]; do d=${d%/*}; done
    if [ "$(cat "$d/bInterfaceSubClass" 2>/dev/null)" = "$1" ] && [ -b "/dev/${b##*/}" ]; then
      chgrp disk "/dev/${b##*/}" && chmod 660 "/dev/${b##*/}"
      echo "/dev/${b##*/}"
      return 0
    fi
  done
  return 1
}
ufi_drive_start() {
  ufi_drive --log /tmp/ufi.log --control /tmp/ufi.control "$@" 2>>/tmp/ufi.err &
  UFI_PID=$!
  n=0
  while [ $n -lt 300 ]; do
    if UFI_SD=$(usb_sd 04); then
      sg=$(ls "/sys/block/${UFI_SD#/dev/}/device/scsi_generic" 2>/dev/null)
      if [ -n "$sg" ] && [ -c "/dev/$sg" ]; then
        UFI_SG=/dev/$sg
        chgrp disk "$UFI_SG" && chmod 660 "$UFI_SG"
        return 0
      fi
    fi
    sleep 0.1
    n=$((n + 1))
  done
  echo "ufi_drive_start: no UFI drive appeared" >&2
  cat /tmp/ufi.err >&2
  return 1
}
ufi() {
  echo "$*" > /tmp/ufi.control.new && mv /tmp/ufi.control.new /tmp/ufi.control
  while [ -e /tmp/ufi.control ]; do sleep 0.02; done
}
"""

# The modules of Debian's kernel package that the usb guest loads, in load
# order, under lib/modules/VERSION/kernel/.
USB_MODULES = (
    "drivers/usb/common/usb-common.ko", "drivers/usb/core/usbcore.ko", "drivers/scsi/scsi_common.ko",
    "drivers/scsi/scsi_mod.ko", "drivers/usb/storage/usb-storage.ko", "crypto/crct10dif_common.ko",
    "lib/crc-t10dif.ko", "lib/crc64.ko", "lib/crc64-rocksoft.ko", "block/t10-pi.ko", "drivers/scsi/sd_mod.ko",
    "drivers/scsi/sg.ko", "drivers/usb/gadget/udc/udc-core.ko", "drivers/usb/gadget/udc/dummy_hcd.ko",
    "drivers/usb/gadget/legacy/gadgetfs.ko", "drivers/usb/host/uhci-hcd.ko", "drivers/virtio/virtio_ring.ko",
    "drivers/virtio/virtio.ko", "drivers/virtio/virtio_pci_modern_dev.ko",
    "drivers/virtio/virtio_pci_legacy_dev.ko", "drivers/virtio/virtio_pci.ko", "drivers/block/virtio_blk.ko")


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
    """vmlinuz, floppy.ko, the usb guest's modules (in load order) and
    busybox, unpacked in the cache (fetched once)."""
    cache = Path(cache or cache_dir())
    cache.mkdir(parents=True, exist_ok=True)
    with open(cache / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # guests started together fetch once
        return _fetch(cache)


def _fetch(cache):
    package = kernel_package()
    root = cache / package
    vmlinuz, module, busybox = root / "vmlinuz", root / "floppy.ko", cache / "busybox"
    modules = [root / "usb" / Path(m).name for m in USB_MODULES]
    if not (vmlinuz.exists() and module.exists() and all(m.exists() for m in modules)):
        (root / "usb").mkdir(parents=True, exist_ok=True)
        wanted = ["drivers/block/floppy.ko"] + list(USB_MODULES)
        with tempfile.TemporaryDirectory(dir=cache) as scratch:
            download(package, scratch)
            deb = next(Path(scratch).glob("*.deb"))
            tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE)
            _run(["tar", "-x", "-C", scratch, "--wildcards", "./boot/vmlinuz-*"] +
                 [f"./lib/modules/*/kernel/{m}*" for m in wanted], stdin=tar.stdout)
            if tar.wait() != 0:
                raise RuntimeError(f"dpkg-deb cannot read {deb}")
            shutil.copy(next(Path(scratch).glob("boot/vmlinuz-*")), vmlinuz)
            loaded = set()
            for m, target in zip(wanted, [module] + modules):
                found = next(Path(scratch).glob(f"lib/modules/*/kernel/{m}*"))
                if found.suffix != ".ko":
                    raise RuntimeError(f"{found.name}: a compressed module, which busybox insmod cannot load")
                # Each module's own dependencies come before it.
                m_info = re.search(rb"\0depends=([^\0]*)\0", found.read_bytes())
                depends = m_info.group(1).decode() if m_info else ""
                missing = {d.replace("-", "_") for d in depends.split(",") if d} - loaded
                if m in USB_MODULES and missing:
                    raise RuntimeError(f"{found.name} needs {', '.join(sorted(missing))} loaded before it")
                loaded.add(found.stem.replace("-", "_"))
                shutil.copy(found, target)
    if not busybox.exists():
        with tempfile.TemporaryDirectory(dir=cache) as scratch:
            download("busybox-static", scratch)
            deb = next(Path(scratch).glob("*.deb"))
            _run(["dpkg-deb", "-x", str(deb), scratch])
            shutil.copy(Path(scratch) / "bin" / "busybox", busybox)
    return vmlinuz, module, modules, busybox


def libraries(program):
    """The shared libraries ldd says a program loads, the loader included."""
    found = subprocess.run(["ldd", str(program)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if found.returncode != 0 and "not a dynamic executable" in found.stdout + found.stderr:
        return []  # a static one
    found.check_returncode()
    out = found.stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"=> (/\S+)", line) or re.match(r"\s*(/\S+)", line)
        if m:
            libs.append(Path(m.group(1)))
    return libs


def build_initramfs(into, busybox, module, programs, files, command, floppy_args="", usb_modules=()):
    """A newc cpio archive at `into` (the kernel takes it uncompressed);
    `files` maps guest paths to host paths; `usb_modules` are loaded in
    their order."""
    with tempfile.TemporaryDirectory() as tree:
        root = Path(tree)
        root.chmod(0o755)  # the guest's /, which users other than root must reach
        for d in ("bin", "opt/bin", "proc", "sys", "dev", "tmp", "run-here", "etc"):
            (root / d).mkdir(parents=True)

        def put(host, guest, mode=None):
            target = root / str(guest).lstrip("/")
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(host, target)  # follows links: the file itself
            if mode is not None:
                target.chmod(mode)

        put(busybox, "/bin/busybox", 0o755)
        put(module, "/floppy.ko")
        for index, m in enumerate(usb_modules):
            put(m, f"/modules/{index:02d}-{Path(m).name}")
        for program in programs:
            put(program, f"/opt/bin/{Path(program).name}", 0o755)
            for lib in libraries(program):
                put(lib, lib, 0o755)
        for guest, host in files.items():
            put(host, guest)
        (root / "init").write_text(INIT.format(floppy_args=floppy_args, begin=BEGIN,
                                               usb=USB_INIT if usb_modules else ""))
        (root / "init").chmod(0o755)
        (root / "command.sh").write_text(HOST + (USB_HOST if usb_modules else "") + command + "\n")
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
        log=None, usb=False, disks=(), usb_stick=None):
    """Boots the guest, runs `command` (a shell command) in /run-here, returns
    its Result. Disks or a USB stick bring the usb guest's drivers along."""
    vmlinuz, module, usb_modules, busybox = fetch(cache)
    usb = usb or bool(disks) or bool(usb_stick)
    with tempfile.TemporaryDirectory() as scratch:
        initrd = Path(scratch) / "initrd.cpio"
        build_initramfs(initrd, busybox, module, programs, files or {}, command, floppy_args,
                        usb_modules if usb else ())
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
        # What the guest writes to a disk is in the host's file once QEMU
        # has it: its flushes need not reach the host's disk.
        for disk in disks:
            args += ["-drive", f"file={os.path.abspath(disk)},if=virtio,format=raw,cache=unsafe"]
        if usb_stick:
            args += ["-usb", "-drive", f"file={os.path.abspath(usb_stick)},if=none,id=stick,format=raw",
                     "-device", "usb-storage,drive=stick"]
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
    parser.add_argument("--usb", action="store_true", help="load the USB drivers, dummy_hcd and gadgetfs")
    parser.add_argument("--disk", action="append", default=[], metavar="IMAGE",
                        help="a virtio disk (/dev/vda, then /dev/vdb ...); implies --usb")
    parser.add_argument("--usb-stick", metavar="IMAGE", help="QEMU's usb-storage over this image; implies --usb")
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
    result = run(" ".join(a.command), a.program, files, floppies, a.floppy_args, a.timeout, usb=a.usb,
                 disks=a.disk, usb_stick=a.usb_stick)
    sys.stdout.write(result.output)
    print(f"[guest: status {result.status}, {result.seconds:.1f} s]", file=sys.stderr)
    sys.exit(125 if result.status is None else result.status)


if __name__ == "__main__":
    main()
