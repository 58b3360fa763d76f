#!/usr/bin/env python3
"""Figures for the window shell, measured on demand (never in tests):
the executable's size, the time from process start to the page's first
paint under a virtual display (median of 10), and resident memory once the
page has loaded.

usage: xvfb-run -a -s "-screen 0 1280x1024x24" scripts/bench/shell_bench.py [--app PATH] [--runs N]
"""

import argparse
import ctypes
import ctypes.util
import os
import shutil
import statistics
import subprocess
import tempfile
import time

WIDTH, HEIGHT = 440, 680
BACKGROUND = (0x1B, 0x0F, 0x2A)


class Screen:
    """Reads pixels of the root window through Xlib, fast enough to poll."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("no X display: run under xvfb-run")
        self.root = self.x.XDefaultRootWindow(self.display)
        self.left = (self.x.XDisplayWidth(self.display, 0) - WIDTH) // 2
        self.top = (self.x.XDisplayHeight(self.display, 0) - HEIGHT) // 2

    def page_painted(self):
        """True once the centred window shows more than its background:
        some sampled pixel is neither the background colour nor black."""
        image = self.x.XGetImage(self.display, self.root, self.left, self.top, WIDTH, HEIGHT, 0xFFFFFFFF, 2)
        if not image:
            return False
        # XImage: four ints, then the data pointer; bytes_per_line at 44.
        data = ctypes.c_void_p.from_address(image + 16).value
        stride = ctypes.c_int.from_address(image + 44).value
        pixels = ctypes.string_at(data, stride * HEIGHT)
        self.x.XFree(ctypes.c_void_p(data))
        self.x.XFree(ctypes.c_void_p(image))
        for y in range(10, HEIGHT, 17):
            row = y * stride
            for x in range(10, WIDTH, 13):
                b, g, r = pixels[row + 4 * x], pixels[row + 4 * x + 1], pixels[row + 4 * x + 2]
                if (r, g, b) != BACKGROUND and (r, g, b) != (0, 0, 0):
                    return True
        return False


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "dev",
                                                        "hollowmere-companion"))
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    app = os.path.abspath(args.app)

    size = os.path.getsize(app)
    with tempfile.TemporaryDirectory() as tmp:
        stripped = os.path.join(tmp, "stripped")
        subprocess.run(["strip", "-o", stripped, app], check=True)
        stripped_size = os.path.getsize(stripped)
    print("executable: %d bytes (%.1f MiB); stripped %d bytes (%.1f MiB)"
          % (size, size / 2**20, stripped_size, stripped_size / 2**20))

    screen = Screen()
    home = tempfile.mkdtemp(prefix="hm-bench-")
    env = dict(os.environ, HOME=home, GSETTINGS_BACKEND="memory")
    for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(key, None)
    paints, core_rss, total_rss = [], [], []
    try:
        for run in range(args.runs):
            started = time.monotonic()
            process = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            painted = None
            while time.monotonic() - started < 60:
                if screen.page_painted():
                    painted = time.monotonic() - started
                    break
                time.sleep(0.005)
            if painted is not None:
                paints.append(painted)
                time.sleep(2)  # let the page's start-up calls finish
                core = rss_kib(process.pid)
                core_rss.append(core)
                total_rss.append(core + sum(rss_kib(p) for p in descendants(process.pid)))
            print("run %d: first paint %s" % (run + 1, "%.0f ms" % (painted * 1000) if painted else "never"))
            process.terminate()
            process.wait(10)
            time.sleep(0.5)
    finally:
        shutil.rmtree(home, ignore_errors=True)

    if paints:
        print("first paint: median %.0f ms, min %.0f ms, max %.0f ms over %d runs"
              % (statistics.median(paints) * 1000, min(paints) * 1000, max(paints) * 1000, len(paints)))
        print("resident memory after load: core process median %.1f MiB; with WebKit's helper processes %.1f MiB"
              % (statistics.median(core_rss) / 1024, statistics.median(total_rss) / 1024))


if __name__ == "__main__":
    main()
