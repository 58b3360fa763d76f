#!/usr/bin/env python3
"""How soon the real app paints its page's header, side by side with WebKitGTK's
own MiniBrowser showing the same page, and how much memory the app's web
process holds once the page has settled.

Run under a virtual display, with the app built with the page:
  xvfb-run -a -s "-screen 0 1280x1024x24" python3 ui/bench/app_first_paint.py [APP] [--page DIR] [--pairs N]

APP is build/dev/hollowmere-companion by default and DIR the page that build
embeds (the build folder's page/). MiniBrowser loads DIR from a loopback HTTP
server that sends the page's files from memory with the shell's content
security policy, as the app's own scheme does.

Both programs start from nothing in each run (fresh XDG folders: no data,
no caches) under the same environment: the renderer setting the app picks on
a display without DRI3 (WEBKIT_DISABLE_DMABUF_RENDERER=1, set here for both),
GSettings in memory, one empty HOME and GStreamer's plug-in registry made
once (MiniBrowser starts GStreamer, which otherwise scans its plug-ins again
at each start), and GTK's animations off, which the page reads as reduced
motion so the drifting fairy holds still and the header has one final look. The app
changes no other WebKit setting but the view's background colour, which
MiniBrowser gets too (--bg-color). MiniBrowser runs full-screen, which hides
its toolbar; a minimal window manager of ours gives both windows their
440 x 680 pixels at the screen's corner before they are first shown. The
settled headers of the two are compared once, to show that both laid the
page out alike.

Each run polls the header's 440 x 104 pixels from process start until they
have not changed for a while. Figures per program:
  page painted      the header first shows anything but black or night;
  header complete   the header first looks as it does at the end (the art,
                    the icon, the fairy and both lines of text all drawn);
  web process       resident memory of its WebKitWebProcess once settled.
Runs come in pairs whose order alternates; after one unmeasured run of each,
it prints medians with min-max and the load average.
"""
import argparse
import ctypes
import ctypes.util
import http.server
import os
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

WIDTH, HEIGHT = 440, 680
HEADER = 104
NIGHT = (27, 15, 42)
DEFAULT_APP = os.path.join(os.path.dirname(__file__), '..', '..', 'build', 'dev', 'hollowmere-companion')
MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'
SETTLED_S = 1.5     # the header unchanged this long counts as its final look
TIMEOUT_S = 30
POLL_S = 0.004

# What the shell sends with every page file (src/shell/bridge.cpp).
CSP = ("default-src 'self'; connect-src 'self'; img-src 'self' data: asset:; "
       "font-src 'self' data:; style-src 'self' 'unsafe-inline'")
TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2',
         '.webp': 'image/webp', '.png': 'image/png', '.svg': 'image/svg+xml'}


class X:
    """The few Xlib calls the benchmark needs: reading pixels, and acting as
    the window manager so that each window is sized and placed before it is
    shown (Xvfb has none, and MiniBrowser has no size option)."""

    MAP_REQUEST, CONFIGURE_REQUEST = 20, 23
    SUBSTRUCTURE_REDIRECT = 1 << 20

    def __init__(self):
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library('X11'))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x.XMoveResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            sys.exit('no X display: run under xvfb-run')
        self.root = x.XDefaultRootWindow(self.display)
        x.XSelectInput(self.display, self.root, self.SUBSTRUCTURE_REDIRECT)
        x.XSync(self.display, 0)
        self.fd = x.XConnectionNumber(self.display)
        self.event = ctypes.create_string_buffer(192)

    def manage(self):
        """Answers pending window requests: every top-level window gets the
        page's size at the screen's corner, as it asks to be shown."""
        x, event = self.x, self.event
        while x.XPending(self.display):
            x.XNextEvent(self.display, event)
            kind = ctypes.c_int.from_buffer(event, 0).value
            if kind in (self.MAP_REQUEST, self.CONFIGURE_REQUEST):
                # Both events carry the window at the same offset on 64-bit Xlib.
                window = ctypes.c_ulong.from_buffer(event, 40).value
                x.XMoveResizeWindow(self.display, window, 0, 0, WIDTH, HEIGHT)
                if kind == self.MAP_REQUEST:
                    x.XMapWindow(self.display, window)
        x.XFlush(self.display)

    def header(self):
        """The header's pixels as BGRX bytes, 4 per pixel, row after row."""
        image = self.x.XGetImage(self.display, self.root, 0, 0, WIDTH, HEADER, 0xFFFFFFFF, 2)
        if not image:
            return b''
        # XImage: width, height, xoffset, format, then the data pointer; bytes_per_line at 44.
        data = ctypes.c_void_p.from_address(image + 16).value
        stride = ctypes.c_int.from_address(image + 44).value
        pixels = ctypes.string_at(data, stride * HEADER)
        self.x.XDestroyImage(ctypes.c_void_p(image))
        if stride != 4 * WIDTH:
            pixels = b''.join(pixels[row * stride:row * stride + 4 * WIDTH] for row in range(HEADER))
        return pixels

    def wait(self, seconds):
        """Sleeps, but wakes for window requests, which are answered at once."""
        end = time.monotonic() + seconds
        while True:
            self.manage()
            left = end - time.monotonic()
            if left <= 0:
                return
            select.select([self.fd], [], [], left)


def blank(pixels):
    """Nothing of the page yet: every pixel black (no window) or night."""
    night = bytes((NIGHT[2], NIGHT[1], NIGHT[0]))
    for i in range(0, len(pixels), 4 * 7):
        px = pixels[i:i + 3]
        if px != b'\0\0\0' and px != night:
            return False
    return True


def differing(a, b, tolerance=16):
    """How many pixels differ by more than the tolerance in any channel."""
    count = 0
    for i in range(0, min(len(a), len(b)), 4):
        if a[i:i + 3] != b[i:i + 3] and max(abs(a[i + c] - b[i + c]) for c in range(3)) > tolerance:
            count += 1
    return count


def write_png(path, pixels):
    """Writes the header's BGRX pixels as an RGB PNG."""
    rows = b''.join(b'\0' + bytes(pixels[i + c] for i in range(row * 4 * WIDTH, (row + 1) * 4 * WIDTH, 4)
                                   for c in (2, 1, 0)) for row in range(HEADER))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', WIDTH, HEADER, 8, 2, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def rss_kib(pid):
    try:
        with open('/proc/%d/status' % pid) as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except (OSError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def process_name(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return ''


def web_process_rss_kib(pid):
    return sum(rss_kib(p) for p in descendants(pid) if process_name(p).startswith('WebKitWebProces'))


def serve(root):
    """Serves the page's files from memory on a loopback port, with the types
    and the content security policy the app's scheme sends, and prints the
    port. Runs as a process of its own, so that serving never waits on the
    benchmark's polling."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, 'rb') as f:
                files['/' + os.path.relpath(full, root).replace(os.sep, '/')] = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = files.get(self.path.split('?')[0])
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header('Content-Type', TYPES.get(os.path.splitext(self.path)[1], 'application/octet-stream'))
            self.send_header('Content-Security-Policy', CSP)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def run_once(x, command, env, trace=None):
    """Starts the program, follows the header until it settles, and returns
    (page painted ms, header complete ms, web process KiB, final pixels)."""
    folders = tempfile.mkdtemp(prefix='hm-paint-')
    try:
        gtk = os.path.join(folders, 'config', 'gtk-3.0')
        os.makedirs(gtk)
        with open(os.path.join(gtk, 'settings.ini'), 'w') as f:
            f.write('[Settings]\ngtk-enable-animations=false\n')
        run_env = dict(env, XDG_CONFIG_HOME=folders + '/config', XDG_DATA_HOME=folders + '/data',
                       XDG_CACHE_HOME=folders + '/cache', XDG_STATE_HOME=folders + '/state')
        frames = []
        start = time.monotonic()
        process = subprocess.Popen(command, env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            last = None
            while True:
                x.manage()
                now = time.monotonic() - start
                pixels = x.header()
                if pixels != last:
                    frames.append((now, pixels))
                    last = pixels
                elif now - frames[-1][0] >= SETTLED_S and not blank(pixels):
                    break
                if now > TIMEOUT_S:
                    sys.exit('%s: the header did not settle within %d s' % (command[0], TIMEOUT_S))
                x.wait(POLL_S)
            memory = web_process_rss_kib(process.pid)
        finally:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        final = frames[-1][1]
        if trace:
            for t, p in frames:
                name = os.path.join(trace, '%s-%05.0f.png' % (os.path.basename(command[0]), t * 1000))
                write_png(name, p)
                print('  %s: %5d px from final' % (name, differing(p, final)))
        painted = next(t for t, p in frames if not blank(p))
        # Allows for a few pixels of a glyph's edge drawn a step later.
        complete = next(t for t, p in frames if differing(p, final) <= 40)
        return painted * 1000, complete * 1000, memory, final
    finally:
        shutil.rmtree(folders, ignore_errors=True)


def summary(values, unit, digits=0):
    return '%.*f %s (min %.*f, max %.*f)' % (digits, statistics.median(values), unit, digits, min(values), digits,
                                             max(values))


def load():
    return '%.2f %.2f %.2f' % os.getloadavg()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('app', nargs='?', default=DEFAULT_APP)
    parser.add_argument('--page', help="the page the app embeds (default: the page/ folder beside the app)")
    parser.add_argument('--pairs', type=int, default=int(os.environ.get('PAIRS', '10')))
    parser.add_argument('--minibrowser', default=MINIBROWSER)
    parser.add_argument('--trace', metavar='DIR', help='write each distinct header frame of the unmeasured runs as a PNG')
    parser.add_argument('--serve', help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve(args.serve)
        return
    app = os.path.abspath(args.app)
    page = os.path.abspath(args.page or os.path.join(os.path.dirname(app), 'page'))
    if not os.path.isfile(os.path.join(page, 'index.html')):
        sys.exit('no built page in %s: give --page' % page)

    x = X()
    server = subprocess.Popen([sys.executable, __file__, '--serve', page], stdout=subprocess.PIPE, text=True)
    try:
        url = 'http://127.0.0.1:%s/index.html' % server.stdout.readline().strip()
        measure(x, app, page, url, args)
    finally:
        server.terminate()
        server.wait()


def measure(x, app, page, url, args):
    # MiniBrowser starts GStreamer, which scans its plug-ins again when the
    # registry is not in the cache yet or HOME changed (some plug-ins look in
    # HOME's folders): a cost no one who uses it pays at each start. So HOME
    # is one empty folder for every run, each run gets fresh XDG folders, and
    # one registry, made by the unmeasured runs, serves every run (the app
    # never reads it).
    shared = tempfile.mkdtemp(prefix='hm-paint-home-')
    try:
        measure_with(x, app, page, url, args, shared)
    finally:
        shutil.rmtree(shared, ignore_errors=True)


def measure_with(x, app, page, url, args, shared):
    env = dict(os.environ, WEBKIT_DISABLE_DMABUF_RENDERER='1', GSETTINGS_BACKEND='memory', HOME=shared,
               GST_REGISTRY=os.path.join(shared, 'gstreamer-registry.bin'))
    contestants = {
        'app': [app],
        'MiniBrowser': [args.minibrowser, '--full-screen', '--bg-color=#1b0f2a', url],
    }
    print('app: %s\npage: %s\nrenderer: WEBKIT_DISABLE_DMABUF_RENDERER=1 for both; background colour night for both'
          % (app, page))
    print('load average at start: %s' % load())

    finals = {}
    for name, command in contestants.items():
        if args.trace:
            os.makedirs(args.trace, exist_ok=True)
        finals[name] = run_once(x, command, env, args.trace)[3]
        x.wait(0.5)
    different = differing(finals['app'], finals['MiniBrowser'])
    print('settled headers differ in %d of %d pixels (the same page laid out alike shows few)'
          % (different, WIDTH * HEADER))

    results = {name: [] for name in contestants}
    for pair in range(args.pairs):
        order = list(contestants) if pair % 2 == 0 else list(reversed(contestants))
        for name in order:
            results[name].append(run_once(x, contestants[name], env)[:3])
            x.wait(0.5)
        print('pair %d: %s (load %s)' % (pair + 1, ', '.join(
            '%s %.0f ms' % (name, results[name][-1][1]) for name in order), load()), flush=True)

    for name, runs in results.items():
        print('%s: page painted %s; header complete %s; web process %s' % (
            name, summary([r[0] for r in runs], 'ms'), summary([r[1] for r in runs], 'ms'),
            summary([r[2] / 1024 for r in runs], 'MiB', 1)))
    ratios = [a[1] / b[1] for a, b in zip(results['app'], results['MiniBrowser'])]
    print('header complete, app / MiniBrowser in each pair: median %.2fx (min %.2f, max %.2f); ratio of medians %.2fx'
          % (statistics.median(ratios), min(ratios), max(ratios),
             statistics.median(r[1] for r in results['app']) / statistics.median(r[1] for r in results['MiniBrowser'])))
    print('load average at end: %s' % load())


if __name__ == '__main__':
    main()
