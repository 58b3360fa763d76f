#!/usr/bin/env python3
"""The real hollowmere-companion under a virtual display: start-up failure
without a display, and a WebDriver session on the app's own window through
WebKitWebDriver (only when started with --automation).

usage: app_test.py --app PATH
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import processes  # noqa: E402

APP = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    """Just enough of the WebDriver protocol for these checks."""

    def __init__(self, env):
        self.port = free_port()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % self.port],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = "http://127.0.0.1:%d" % self.port
        deadline = time.monotonic() + 30
        while True:
            try:
                self.request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                return json.loads(reply.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            return {"error": json.loads(e.read() or b"{}").get("value", {})}

    def start(self, args, timeout=60):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": APP, "args": args}}}}
        value = self.request("POST", "/session", caps, timeout=timeout)
        if "sessionId" in value:
            self.session = value["sessionId"]
        return value

    def call(self, method, path, body=None):
        return self.request(method, "/session/%s%s" % (self.session, path), body)

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.call("POST", "/execute/async", {"script": source, "args": list(args)})

    def children(self):
        """Processes the driver started (the app), found through /proc."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.process.pid:
                found.append(int(entry))
        return found

    def close(self):
        if self.session:
            try:
                self.call("DELETE", "")
            except Exception:
                pass
        # A session that never started leaves the app running; end it too.
        for pid in self.children():
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class AppTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="hm-app-test-")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "GSETTINGS_BACKEND": "memory",
        })

    def tearDown(self):
        # The app's WebKit helpers outlive the app for a moment, still writing
        # into the sandbox home; this process adopts them (it is a subreaper),
        # so they are ended and gone before the home is removed.
        left = processes.end_all_descendants()
        shutil.rmtree(self.home)
        self.assertEqual(left, [], "processes still alive after the test")

    def test_without_a_display_it_says_why_and_fails(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        run = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=60)
        self.assertNotEqual(run.returncode, 0)
        self.assertTrue(run.stderr.startswith("error while running HOLLOWMERE Companion: "), run.stderr)

    def test_webdriver_drives_the_apps_own_window(self):
        self.env["HOLLOWMERE_TEST_STATUS_MS"] = "1500"
        self.env["HOLLOWMERE_TEST_LATEST_MS"] = "4000"
        driver = WebDriver(self.env)
        try:
            started = driver.start(["--automation"])
            self.assertIn("sessionId", started, started)
            self.assertEqual(driver.call("GET", "/url"), "hollowmere://app/index.html")
            rect = driver.call("GET", "/window/rect")
            self.assertEqual((rect["width"], rect["height"]), (440, 680), rect)
            app = driver.script("return window.__hollowmere.app;")
            self.assertEqual(app["version"], "1.0.3")
            self.assertTrue(app["serviceBase"].startswith("https://"), app)
            self.assertEqual(app["refreshIntervals"], {"statusMs": 1500, "latestMs": 4000})
            same = driver.async_script(
                "const done = arguments[arguments.length - 1];"
                "window.__hollowmere.invoke('compare_builds', {player: '7', server: 7})"
                ".then(done, (e) => done({rejected: e}));")
            self.assertEqual(same, "same")
            # The page is the product's: its document came from the embedded assets.
            ready = driver.script("return document.readyState;")
            self.assertEqual(ready, "complete")
            # The app's own window by that title: other tests on the display
            # may show one of the same name. --all: xdotool otherwise matches
            # a window that meets any one of the conditions.
            apps = driver.children()
            self.assertEqual(len(apps), 1, apps)
            title = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(apps[0]),
                                    "--name", "^HOLLOWMERE Companion$"],
                                   capture_output=True, text=True, env=self.env)
            self.assertEqual(title.returncode, 0, title.stderr)
            self.assertEqual(len(title.stdout.split()), 1, title.stdout)
        finally:
            driver.close()

    def test_a_normal_start_refuses_automation(self):
        driver = WebDriver(self.env)
        try:
            started = driver.start([], timeout=15)
            self.assertNotIn("sessionId", started, started)
        except (TimeoutError, socket.timeout):
            pass  # no session could be made: the app never answered as automatable
        finally:
            driver.close()


def main():
    global APP
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    args, rest = parser.parse_known_args()
    APP = os.path.abspath(args.app)
    processes.become_subreaper()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
