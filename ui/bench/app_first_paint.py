#!/usr/bin/env python3
"""Times how soon the real app paints its page, from process start.

Run under a virtual display, with the app built with the page:
  xvfb-run -a -s "-screen 0 1280x1024x24" python3 ui/bench/app_first_paint.py build/dev/hollowmere-companion

It watches two screen pixels of the centred 440 x 680 window: one inside the
server panel (night background until the page paints) and one inside the
stone title's first letter (bright once the display face has loaded). The app
runs with a throw-away HOME so it touches no real settings or Steam library.
"""
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 440, 680
NIGHT = (27, 15, 42)

x11 = ctypes.cdll.LoadLibrary('libX11.so.6')
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]

ALL_PLANES, Z_PIXMAP = 0xFFFFFFFF, 2


def main() -> None:
    app_path = sys.argv[1]
    runs = int(os.environ.get('RUNS', '5'))
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit('no display: run under xvfb-run')
    root = x11.XDefaultRootWindow(display)
    screen = x11.XDefaultScreen(display)
    left = (x11.XDisplayWidth(display, screen) - WIDTH) // 2
    top = (x11.XDisplayHeight(display, screen) - HEIGHT) // 2

    def pixel(x: int, y: int) -> tuple[int, int, int]:
        image = x11.XGetImage(display, root, left + x, top + y, 1, 1, ALL_PLANES, Z_PIXMAP)
        value = x11.XGetPixel(image, 0, 0)
        x11.XDestroyImage(image)
        return (value >> 16) & 255, (value >> 8) & 255, value & 255

    results = []
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + '/config',
                       XDG_DATA_HOME=home + '/data', XDG_CACHE_HOME=home + '/cache')
            start = time.monotonic()
            app = subprocess.Popen([app_path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            window = page = title = None
            while time.monotonic() - start < 30 and title is None:
                now = (time.monotonic() - start) * 1000
                panel = pixel(30, 150)
                if window is None and panel == NIGHT:
                    window = now
                if page is None and panel not in ((0, 0, 0), NIGHT):
                    page = now
                if min(pixel(106, 40)) > 150:
                    title = now
                time.sleep(0.005)
            app.terminate()
            app.wait()
            if None in (window, page, title):
                sys.exit(f'the page did not paint within 30 s (window {window}, page {page}, title {title})')
            results.append((window, page, title))
    for name, index in (('window shown', 0), ('page painted', 1), ('title text painted', 2)):
        values = [r[index] for r in results]
        print(f'{name}: median {statistics.median(values):.0f} ms (min {min(values):.0f}, max {max(values):.0f}, {runs} runs)')


if __name__ == '__main__':
    main()
