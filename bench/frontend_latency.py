#!/usr/bin/env python3
"""Measures the front ends a person uses, and prints the figures.

For the terminal (in a pseudo-terminal of 80x31) and the window (on a private
Xvfb): the time from a key press to the display update that shows its effect,
and the time the program idles on the processor. For the terminal also the
bytes sent per display update: the whole screen once, then only what changed.

The key is 0 at the selection prompt: the program answers by writing the drive
code and the mount prompt (the update measured); Esc goes back to the
selection prompt.

The times of key and update come from vellidor's --frame-log (CLOCK_MONOTONIC,
the clock of time.monotonic_ns here), so a latency is: the update after the
key was sent, less the moment it was sent.

Usage: bench/frontend_latency.py [VELLIDOR] [ROUNDS]   (a release build is best)
"""
import ctypes
import fcntl
import os
import pty
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

BINARY = sys.argv[1] if len(sys.argv) > 1 else "build/vellidor"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 10


def read_log(path):
    frames, keys = [], []
    if not os.path.exists(path):
        return frames, keys
    with open(path) as log:
        for line in log:
            kind, when, what = line.split()
            (frames if kind == "frame" else keys).append((int(when), what))
    return frames, keys


def first_after(events, moment):
    return next((e for e in events if e[0] >= moment), None)


def wait_for(condition, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.005)
    raise SystemExit("timed out")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def report(name, latencies, deliveries, idle_cpu):
    ms = [x / 1e6 for x in latencies]
    print(f"{name}: key to display update over {len(ms)} presses: median {statistics.median(ms):.1f} ms, "
          f"min {min(ms):.1f} ms, max {max(ms):.1f} ms")
    print(f"{name}: of which the key's way in (to the program): median "
          f"{statistics.median(deliveries) / 1e6:.2f} ms")
    print(f"{name}: processor time while idle at the prompt: {idle_cpu * 1000:.0f} ms in 2 s")


def shown(log_path, text):
    """Whether the display shows the selection prompt or the mount prompt,
    told from the log: the selection prompt is up after the start (two
    updates, no key yet) and after an Esc; the mount prompt with the update
    after a 0."""
    frames, keys = read_log(log_path)
    if not keys:
        return text == "Enter Diskette Type" and len(frames) >= 2
    after = [f for f in frames if f[0] >= keys[-1][0]]
    if text == "Mount":
        return keys[-1][1] == "0B:30" and len(after) >= 1
    return keys[-1][1] == "01:1B" and len(after) >= 1


def measure(name, send_key, log_path, pid):
    """Presses 0 and Esc ROUNDS times at the prompt."""
    latencies, deliveries = [], []
    shown_now = lambda text: shown(log_path, text)
    wait_for(lambda: shown_now("Enter Diskette Type"))
    time.sleep(0.3)
    before = cpu_seconds(pid)
    time.sleep(2.0)
    idle_cpu = cpu_seconds(pid) - before
    for _ in range(ROUNDS):
        sent = time.monotonic_ns()
        send_key("0")
        wait_for(lambda: shown_now("Mount"))
        frames, keys = read_log(log_path)
        frame, key = first_after(frames, sent), first_after(keys, sent)
        latencies.append(frame[0] - sent)
        deliveries.append(key[0] - sent)
        send_key("Escape")
        wait_for(lambda: shown_now("Enter Diskette Type"))
        time.sleep(0.05)
    report(name, latencies, deliveries, idle_cpu)
    return read_log(log_path)[0]


def terminal():
    work = tempfile.mkdtemp()
    log = os.path.join(work, "frames.log")
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 31, 80, 0, 0))
        os.environ["COLORTERM"] = "truecolor"
        os.execv(BINARY, [BINARY, "--frontend", "terminal", "--frame-log", log, "--drive-c", work])
    total = [0]

    def reader():  # keeps the terminal flowing, and counts what it gets
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:
                return
            if not data:
                return
            total[0] += len(data)

    threading.Thread(target=reader, daemon=True).start()
    keys = {"0": b"0", "Escape": b"\x1b"}
    frames = measure("terminal", lambda k: os.write(master, keys[k]), log, pid)
    os.write(master, b"\x1b")
    time.sleep(0.3)
    os.write(master, b"\x1b")
    os.waitpid(pid, 0)
    sizes = [int(b) for _, b in frames]
    later = sizes[2:]
    print(f"terminal: bytes a display update: {sizes[0]} for the first (every cell: the main screen as it is "
          f"being drawn), {sizes[1]} for the rest of it, then {len(later)} updates after keys of median "
          f"{statistics.median(later):.0f}, max {max(later)} bytes")
    print(f"terminal: bytes sent in all {sum(sizes)} by the log, {total[0]} read from the terminal")
    shutil.rmtree(work)


def window():
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        print("window: Xvfb or xdotool missing, not measured")
        return
    work = tempfile.mkdtemp()
    log = os.path.join(work, "frames.log")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x1050x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = ":" + os.read(read_end, 16).decode().strip()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    program = subprocess.Popen([BINARY, "--frontend", "sdl", "--frame-log", log, "--drive-c", work], env=env,
                               stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^VELLIDOR"], env=env,
                                        capture_output=True).stdout.strip() != b"")
        win = subprocess.run(["xdotool", "search", "--name", "^VELLIDOR"], env=env,
                             capture_output=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", win], env=env)

        # Keys through the XTEST extension, as xdotool sends them, without
        # starting a process for each.
        x11 = ctypes.CDLL("libX11.so.6")
        xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        dpy = x11.XOpenDisplay(display.encode())

        def send(name):
            code = x11.XKeysymToKeycode(dpy, x11.XStringToKeysym(name.encode()))
            xtst.XTestFakeKeyEvent(dpy, code, 1, 0)
            xtst.XTestFakeKeyEvent(dpy, code, 0, 0)
            x11.XFlush(dpy)

        measure("window", send, log, program.pid)
        send("Escape")
        program.wait(timeout=10)
    finally:
        if program.poll() is None:
            program.terminate()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work)


if __name__ == "__main__":
    terminal()
    window()
