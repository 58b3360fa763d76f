#!/usr/bin/env python3
"""The install for one user, as README's commands do it: cmake --install of a
build folder into a prefix inside a sandbox home, the files checked as a
desktop and a software centre read them (Debian's validators), the installed
app started from its menu entry's Exec under the display the tests run on,
and both uninstall targets.

usage: install_test.py --build-dir DIR --source-dir DIR [unittest arguments]
"""

import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

import user_install

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import processes  # noqa: E402

BUILD = None
SOURCE = None
EXECUTABLE = "hollowmere-companion"


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    raise KeyError(name)


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    assert header[:8] == b"\x89PNG\r\n\x1a\n" and header[12:16] == b"IHDR", path
    return struct.unpack(">II", header[16:24])


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        found |= {os.path.relpath(os.path.join(folder, n), root) for n in names}
    return found


def folders_under(root):
    return {os.path.relpath(os.path.join(folder, d), root) for folder, dirs, _ in os.walk(root) for d in dirs}


def desktop_entry(path):
    """The keys of the [Desktop Entry] group."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key] = value
    return keys


def exec_arguments(value):
    """An Exec value as a launcher reads it: string escapes first, then
    quoting, then field codes."""
    text = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)),
                  value)
    args, current, quoted, i, started = [], "", False, 0, False
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\" and i + 1 < len(text) and text[i + 1] in "\"`$\\":
                current += text[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            else:
                current += c
        elif c == '"':
            quoted, started = True, True
        elif c == " ":
            if started:
                args.append(current)
            current, started = "", False
        else:
            current += c
            started = True
        i += 1
    if started:
        args.append(current)
    return [a.replace("%%", "%") for a in args if not re.fullmatch(r"%[fFuUick]", a)]


class Install(unittest.TestCase):
    def setUp(self):
        self.app_id = cache_value("HOLLOWMERE_APP_ID")
        self.root = tempfile.mkdtemp(prefix="hm-install-test-")
        # Characters a desktop entry's Exec must quote and escape.
        self.home = os.path.join(self.root, "home of $keeper's \"lantern\"")
        self.prefix = os.path.join(self.home, ".local")
        os.makedirs(self.home)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.prefix, "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.prefix, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            # A dev build is aimed at the local service's fixed port, which
            # the journeys may hold right now: its requests go nowhere instead.
            "https_proxy": "http://127.0.0.1:9",
        })
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.enterContext(user_install.kept_manifest(BUILD))
        self.app = None

    def tearDown(self):
        if self.app and self.app.poll() is None:
            os.killpg(self.app.pid, signal.SIGKILL)
            self.app.wait()
        # The app's WebKit helpers write into the sandbox home until they end;
        # this process adopts them (it is a subreaper).
        left = processes.end_all_descendants()
        shutil.rmtree(self.root)
        self.assertEqual(left, [], "processes still alive after the test")

    def run_tool(self, *args):
        run = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=300)
        return run.returncode, run.stdout + run.stderr

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_install_start_from_the_menu_and_uninstall(self):
        code, out = user_install.install(BUILD, self.prefix, self.env)
        self.assertEqual(code, 0, out)

        # Exactly these files: the program, its entry, its metadata and every icon size we draw.
        sizes = sorted(int(re.fullmatch(r"icon-(\d+)\.png", n).group(1))
                       for n in os.listdir(os.path.join(SOURCE, "ui", "art", "out"))
                       if re.fullmatch(r"icon-\d+\.png", n))
        self.assertEqual(sizes, [16, 24, 32, 48, 64, 256])
        icons = {"share/icons/hicolor/%dx%d/apps/%s.png" % (n, n, self.app_id): n for n in sizes}
        entry_path = "share/applications/%s.desktop" % self.app_id
        metainfo_path = "share/metainfo/%s.metainfo.xml" % self.app_id
        svg_path = "share/icons/hicolor/scalable/apps/%s.svg" % self.app_id
        installed_files = {"bin/" + EXECUTABLE, entry_path, metainfo_path, svg_path, *icons}
        self.assertEqual(files_under(self.prefix), installed_files)
        self.assertTrue(os.access(self.installed("bin", EXECUTABLE), os.X_OK))
        for path, n in icons.items():
            self.assertEqual(png_size(self.installed(path)), (n, n), path)
        self.assertEqual(ElementTree.parse(self.installed(svg_path)).getroot().tag, "{http://www.w3.org/2000/svg}svg")

        # What a desktop and a software centre check.
        code, out = self.run_tool("desktop-file-validate", self.installed(entry_path))
        self.assertEqual((code, out), (0, ""))
        code, out = self.run_tool("appstreamcli", "validate", "--no-net", "--no-color",
                                  self.installed(metainfo_path))
        self.assertEqual(code, 0, out)

        # The entry and the metadata name the same app, its icon and its window.
        entry = desktop_entry(self.installed(entry_path))
        self.assertEqual(entry["Name"], "HOLLOWMERE Companion")
        self.assertEqual(entry["Icon"], self.app_id)
        self.assertEqual(entry["StartupWMClass"], self.app_id)
        self.assertEqual(exec_arguments(entry["Exec"]), [self.installed("bin", EXECUTABLE)])
        meta = ElementTree.parse(self.installed(metainfo_path)).getroot()
        self.assertEqual(meta.findtext("id"), self.app_id)
        self.assertEqual(meta.findtext("launchable[@type='desktop-id']"), self.app_id + ".desktop")
        self.assertEqual([r.get("version") for r in meta.iterfind("releases/release")], [cache_value("CMAKE_PROJECT_VERSION")])
        self.assertIsNotNone(meta.find("content_rating[@type='oars-1.1']"))
        # Each screenshot is a committed picture of the window, at its own size.
        images = meta.findall("screenshots/screenshot/image")
        self.assertGreaterEqual(len(images), 1)
        for image in images:
            shot = os.path.join(SOURCE, "linux", "screenshots", image.text.rsplit("/", 1)[1])
            self.assertTrue(image.text.startswith("https://"), image.text)
            self.assertEqual(png_size(shot), (int(image.get("width")), int(image.get("height"))), shot)

        # Started as the menu starts it: the installed program, in a window
        # whose class is the entry's name.
        self.app_log = os.path.join(self.root, "app.log")
        with open(self.app_log, "wb") as log:
            self.app = subprocess.Popen(exec_arguments(entry["Exec"]), env=self.env, start_new_session=True,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        window = self.wait_for_window(self.app)
        self.assertEqual(os.readlink("/proc/%d/exe" % self.app.pid), self.installed("bin", EXECUTABLE))
        code, wm_class = self.run_tool("xprop", "-id", window, "WM_CLASS")
        self.assertEqual(wm_class.strip(), 'WM_CLASS(STRING) = "%s", "%s"' % (self.app_id, self.app_id))
        helpers = processes.descendants(self.app.pid)
        os.killpg(self.app.pid, signal.SIGTERM)
        self.app.wait(30)
        # Its WebKit helpers may still write the webview's data for a moment:
        # gone before the uninstall is checked for leaving no such folder.
        self.assertEqual(processes.end_processes(helpers), [], "the app's helpers did not end")
        # It started its log in the per-user state folder.
        log = os.path.join(self.env["XDG_STATE_HOME"], self.app_id, "companion.log")
        with open(log, encoding="utf-8") as f:
            self.assertIn("] start: HOLLOWMERE Companion %s on Linux " % cache_value("CMAKE_PROJECT_VERSION"),
                          f.readline())

        # A self-update left the previous build and a failed attempt's copy
        # beside the program; the app made its settings and webview data.
        leftovers = ["bin/%s.old" % EXECUTABLE, "bin/%s-1.0.4.new" % EXECUTABLE]
        for rel in leftovers:
            shutil.copy(self.installed("bin", EXECUTABLE), self.installed(rel))
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], self.app_id, "settings.json")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            f.write('{\n  "game_dir": "/games/Graveyard Keeper 2"\n}')
        webview_data = [os.path.join(self.env["XDG_DATA_HOME"], self.app_id),
                        os.path.join(self.env["XDG_CACHE_HOME"], self.app_id)]
        for folder in webview_data:
            os.makedirs(os.path.join(folder, "webview"), exist_ok=True)
            with open(os.path.join(folder, "webview", "kept.txt"), "w") as f:
                f.write("the webview's own data")
        # Downloads and locks in either place the per-user temporary folder may be.
        temp_folders = [os.path.join(self.env["XDG_RUNTIME_DIR"], "hollowmere-companion"),
                        os.path.join(self.env["XDG_CACHE_HOME"], "hollowmere-companion")]
        for folder in temp_folders:
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "hollowmere-mod-1.4.0.zip"), "wb") as f:
                f.write(b"PK")

        code, out = self.run_tool("cmake", "--build", BUILD, "--target", "uninstall")
        self.assertEqual(code, 0, out)
        self.assertEqual(files_under(self.prefix) & (installed_files | set(leftovers)), set())
        # The settings, the webview's data and the log stay; folders the
        # install made and the temporary files go.
        self.assertTrue(os.path.exists(settings))
        self.assertTrue(os.path.exists(log))
        for folder in temp_folders:
            self.assertFalse(os.path.exists(folder), folder)
        kept = ("share/%s" % self.app_id, "state/%s" % self.app_id)
        self.assertEqual(files_under(self.prefix),
                         {f for f in files_under(self.prefix) if f.startswith(tuple(k + "/" for k in kept))})
        self.assertEqual({f for f in folders_under(self.prefix) if not f.startswith(kept)},
                         {"bin", "share", "state"})

        code, out = self.run_tool("cmake", "--build", BUILD, "--target", "uninstall-with-settings")
        self.assertEqual(code, 0, out)
        self.assertFalse(os.path.exists(os.path.dirname(settings)))
        for folder in webview_data + [os.path.dirname(log)]:
            self.assertFalse(os.path.exists(folder), folder)
        self.assertEqual(folders_under(self.prefix), {"bin", "share", "state"})
        self.assertEqual(files_under(self.prefix), set())

    def wait_for_window(self, app, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if app.poll() is not None:
                with open(self.app_log, errors="replace") as log:
                    self.fail("the installed app ended (%s): %s" % (app.returncode, log.read()))
            # --all: without it xdotool takes a window of any app by that name.
            code, found = self.run_tool("xdotool", "search", "--all", "--onlyvisible", "--pid", str(app.pid),
                                        "--name", "^HOLLOWMERE Companion$")
            if code == 0 and found.split():
                return found.split()[0]
            time.sleep(0.2)
        self.fail("no window of the installed app within %d s" % timeout)


def main():
    global BUILD, SOURCE
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    args, rest = parser.parse_known_args()
    BUILD = os.path.abspath(args.build_dir)
    SOURCE = os.path.abspath(args.source_dir)
    processes.become_subreaper()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
