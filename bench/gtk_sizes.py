#!/usr/bin/env python3
"""CPU cost of the live picture in the GTK window at Half, Quarter and DC size, in one run.

The window previews the simulated camera on a virtual X display (Xvfb, no window manager); the
decode size is changed through the decoder's own page, as a person changes it, and the sizes
are measured in turn, round after round (Half, Quarter, DC, Half, ...), so that a change in the
machine's load falls on all of them alike. Each measurement is the share of one core used by
the program (decoding included) and by the X server over SECONDS; the report gives, for each
size, the best and the median of its rounds, and the load average.

Target: Quarter and DC cost at most what Half costs.

    bench/gtk_sizes.py [BUILD_DIR] [SECONDS] [ROUNDS] [--scale N]

--scale N runs the window with GDK_SCALE=N (a high-density display).
"""

import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = [
    ("Half", "Half Square (360 x 240)", "picture 360x240"),
    ("Quarter", "Quarter Square (180 x 120)", "picture 180x120"),
    ("DC", "DC Square (88 x 60)", "picture 88x60"),
]


def ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def wait_for(path, pattern, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(path, encoding="utf-8", errors="replace") as dump:
                text = dump.read()
            if re.search(pattern, text):
                return text
        except FileNotFoundError:
            pass
        time.sleep(0.1)
    return None


def main():
    argv = sys.argv[1:]
    scale = 1
    if "--scale" in argv:
        at = argv.index("--scale")
        scale = int(argv[at + 1])
        del argv[at:at + 2]
    args = [a for a in argv if not a.startswith("--")]
    build = args[0] if len(args) > 0 else "build"
    seconds = float(args[1]) if len(args) > 1 else 10
    rounds = int(args[2]) if len(args) > 2 else 3
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.chdir(root)
    if "--no-build" not in sys.argv:
        subprocess.run(["cmake", "--build", build, "--target", "tavrel", "-j2"],
                       stdout=subprocess.DEVNULL, check=False)
    binary = os.path.realpath(os.path.join(build, "src", "tavrel"))
    hz = os.sysconf("SC_CLK_TCK")
    work = tempfile.mkdtemp(dir=os.path.realpath(build), prefix="bench-sizes.")
    dumps = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    dump = os.path.join(dumps, "dump.txt")
    processes = []
    try:
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp"], pass_fds=(write,),
                                stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        os.close(write)
        number = os.read(read, 64).decode().strip()
        env = dict(os.environ, DISPLAY=":" + number, GSETTINGS_BACKEND="memory",
                   TAVREL_POWER="log", PULSE_SERVER="unix:/nonexistent/tavrel-bench",
                   HOME=work, XDG_RUNTIME_DIR=work, TAVREL_DRIVE_C=work, TAVREL_FRONTEND="gtk",
                   TAVREL_CAMERA="sim", TAVREL_GTK_DUMP=dump, GDK_SCALE=str(scale))

        def xdotool(*words):
            subprocess.run(["xdotool", *words], env=env, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        program = subprocess.Popen([binary], cwd=work, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(program)
        if not wait_for(dump, re.escape("[1000 at 40]"), 20):
            sys.exit("no window")
        # The Preview button, the first of the toolbar; the window may preview already.
        if not wait_for(dump, re.escape("| Preview Only |"), 3):
            xdotool("mousemove", str(22 * scale), str(53 * scale), "click", "1")
        if not wait_for(dump, re.escape("| Preview Only |"), 10):
            sys.exit("the preview did not start")

        def choose(label, shown):
            for _ in range(5):
                xdotool("mousemove", str(40 * scale), str(60 * scale), "key", "alt+o")
                time.sleep(0.3)
                xdotool("key", "d")
                text = wait_for(dump, r"dialog: DV Video Decoder", 2)
                if text:
                    break
                xdotool("key", "Escape")
            else:
                sys.exit("the decoder's page did not open")
            page = re.search(r"dialog: DV Video Decoder \(\d+x\d+ at (-?\d+),(-?\d+), "
                             r"client at (\d+),(\d+)\)(.*?)(?=\n\S|\Z)", text, re.S)
            radio = re.search(r"radio (\d+),(\d+) (\d+)x(\d+) \"" + re.escape(label) + "\"",
                              page.group(5))
            x = int(page.group(1)) + int(page.group(3)) + int(radio.group(1)) + 8
            y = int(page.group(2)) + int(page.group(4)) + int(radio.group(2)) + \
                int(radio.group(4)) // 2
            xdotool("mousemove", str(x * scale), str(y * scale), "click", "1")
            wait_for(dump, re.escape(f'"{label}" on'), 10)
            xdotool("key", "Return")
            if not wait_for(dump, r"\A(?![\s\S]*dialog:)", 20):
                sys.exit("the decoder's page did not close")
            # The page stopped the preview: the Preview button starts it again at the new size.
            xdotool("mousemove", str(22 * scale), str(53 * scale), "click", "1")
            if not wait_for(dump, re.escape("| Preview Only |"), 10):
                sys.exit("the preview did not start again")
            # At a scale of 2 the picture comes at the screen's pixels, whatever they come to.
            wanted = re.escape(shown) if scale == 1 else r"video .* picture \d+x\d+"
            if not wait_for(dump, wanted, 20):
                sys.exit(f"no {shown}")

        figures = {name: [] for name, _, _ in SIZES}
        for _ in range(rounds):
            for name, label, shown in SIZES:
                choose(label, shown)
                time.sleep(2)
                before, xbefore = ticks(program.pid), ticks(xvfb.pid)
                time.sleep(seconds)
                used = (ticks(program.pid) - before) / hz / seconds * 100
                xused = (ticks(xvfb.pid) - xbefore) / hz / seconds * 100
                figures[name].append((used, xused))
        load = open("/proc/loadavg").read().split()[:3]
        print(f"GTK window sizes, GDK_SCALE={scale}, {rounds} rounds of {seconds:g} s each "
              f"(load average {' '.join(load)}):")
        for name, _, _ in SIZES:
            own = [f[0] for f in figures[name]]
            x = [f[1] for f in figures[name]]
            print(f"  {name:8} tavrel best {min(own):4.1f}% median {statistics.median(own):4.1f}%"
                  f" | X server best {min(x):4.1f}% median {statistics.median(x):4.1f}%")
    finally:
        for process in reversed(processes):
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(dumps, ignore_errors=True)


if __name__ == "__main__":
    main()
