#!/usr/bin/env python3
"""Frames per second of the front ends a person uses while they format.

For the terminal (a pseudo-terminal of 80x31) and the window (on a private
Xvfb), with --drive-speed fast and real: selection 0, Enter at the mount
prompt, and a whole 1.44 MB format of a blank image. From vellidor's
--frame-log it prints the display updates between the Enter and the result
message, their rate, how long the format took, and for the terminal the
bytes an update.

The format is over when the result message has been shown a second (the
pause after it) and "Format Another" follows: two updates about a second
apart, then quiet.

Usage: bench/format_fps.py [VELLIDOR] [SPEEDS]   (SPEEDS: fast,real; a release build is best)
"""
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
import fcntl

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/vellidor")
SPEEDS = (sys.argv[2] if len(sys.argv) > 2 else "fast,real").split(",")
ENTER = "1C:0D"


def read_log(path):
    frames, keys = [], []
    if os.path.exists(path):
        with open(path) as log:
            for line in log:
                parts = line.split()
                if len(parts) != 3:
                    continue  # a line still being written
                kind, when, what = parts
                (frames if kind == "frame" else keys).append((int(when), what))
    return frames, keys


def wait_for(condition, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.02)
    raise SystemExit("timed out")


def after_enter(log):
    frames, keys = read_log(log)
    enter = next((k[0] for k in keys if k[1] == ENTER), None)
    return enter, [f for f in frames if enter is not None and f[0] >= enter]


def format_done(log):
    """The result message, a second's pause, "Format Another", then quiet."""
    enter, frames = after_enter(log)
    if len(frames) < 3:
        return False
    now = time.monotonic_ns()
    pause = frames[-1][0] - frames[-2][0]
    return now - frames[-1][0] > 1.5e9 and 0.95e9 <= pause <= 1.5e9


def report(name, speed, log):
    enter, frames = after_enter(log)
    working = frames[:-2]  # up to the result message
    last = working[-1][0]
    seconds = (last - enter) / 1e9
    rate = len(working) / seconds if seconds > 0 else float("inf")
    gaps = [(b[0] - a[0]) / 1e6 for a, b in zip(working, working[1:])]
    line = (f"{name} {speed}: {len(working)} display updates in {seconds:.3f} s from Enter to the last "
            f"cylinder's, {rate:.1f} a second; median gap {statistics.median(gaps):.1f} ms, "
            f"longest {max(gaps):.1f} ms; the result message {(frames[-2][0] - enter) / 1e9:.2f} s after Enter")
    sizes = [int(f[1]) for f in working]
    if any(sizes):
        line += f"; {statistics.median(sizes):.0f} bytes an update (median), {sum(sizes)} in all"
    print(line)


def run_format(name, start, send, speed):
    work = tempfile.mkdtemp()
    log = os.path.join(work, "frames.log")
    arguments = [BINARY, "--frame-log", log, "--drive-c", work, "--drive-a", "1.44m:" + os.path.join(work, "a.img"),
                 "--drive-speed", speed]
    stop = start(arguments)
    try:
        wait_for(lambda: len(read_log(log)[0]) >= 2, 10)  # the main screen
        time.sleep(0.3)
        send("0")
        wait_for(lambda: len(read_log(log)[1]) >= 1, 5)
        time.sleep(0.3)
        send("Return")
        wait_for(lambda: format_done(log), 120)
        report(name, speed, log)
        send("Escape")
        time.sleep(0.3)
        send("Escape")
    finally:
        stop()
        shutil.rmtree(work)


def terminal(arguments):
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 31, 80, 0, 0))
        os.environ["COLORTERM"] = "truecolor"
        os.execv(BINARY, arguments + ["--frontend", "terminal"])

    def reader():  # keeps the terminal flowing
        while True:
            try:
                if not os.read(master, 65536):
                    return
            except OSError:
                return

    threading.Thread(target=reader, daemon=True).start()
    keys = {"0": b"0", "Return": b"\r", "Escape": b"\x1b"}
    terminal.send = lambda k: os.write(master, keys[k])

    def stop():
        for _ in range(50):
            if os.waitpid(pid, os.WNOHANG)[0]:
                return
            time.sleep(0.1)
        os.kill(pid, 15)
        os.waitpid(pid, 0)

    return stop


def window_session():
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        return None
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x1050x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = ":" + os.read(read_end, 16).decode().strip()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    state = {}

    def start(arguments):
        program = subprocess.Popen(arguments + ["--frontend", "sdl"], env=env, stderr=subprocess.DEVNULL)
        wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^VELLIDOR"], env=env,
                                        capture_output=True).stdout.strip() != b"", 10)
        window = subprocess.run(["xdotool", "search", "--name", "^VELLIDOR"], env=env,
                                capture_output=True).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env)
        state["program"] = program

        def stop():
            try:
                program.wait(timeout=5)
            except subprocess.TimeoutExpired:
                program.terminate()
                program.wait()

        return stop

    def send(key):
        subprocess.run(["xdotool", "key", key], env=env)

    return start, send, xvfb


if __name__ == "__main__":
    for speed in SPEEDS:
        run_format("terminal", terminal, lambda k: terminal.send(k), speed)
    session = window_session()
    if session is None:
        print("window: Xvfb or xdotool missing, not measured")
    else:
        start, send, xvfb = session
        try:
            for speed in SPEEDS:
                run_format("window", start, send, speed)
        finally:
            xvfb.terminate()
            xvfb.wait()
