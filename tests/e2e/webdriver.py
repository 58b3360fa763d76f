"""A small WebDriver client for WebKitWebDriver: sessions on the app's own
window, scripts, element look-up and clicks, screenshots. Standard library
only."""

import base64
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

import processes

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    """A WebDriver command answered with an error."""

    def __init__(self, method, path, value):
        self.value = value if isinstance(value, dict) else {"message": str(value)}
        super().__init__("%s %s: %s: %s" % (method, path, self.value.get("error", "?"),
                                             self.value.get("message", "")))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """One WebKitWebDriver process; sessions are made with new_session."""

    def __init__(self, env, log_path):
        self.port = free_port()
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % self.port, "--host=127.0.0.1"],
            env=env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.base = "http://127.0.0.1:%d" % self.port
        self.started = set()  # the apps and their helpers, noted before a session ends
        deadline = time.monotonic() + 30
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("WebKitWebDriver ended at start (exit %s)" % self.process.returncode)
            try:
                self.request("GET", "/status", timeout=5)
                return
            except (urllib.error.URLError, ConnectionError, socket.timeout):
                if time.monotonic() > deadline:
                    raise RuntimeError("WebKitWebDriver did not answer within 30 s")
                time.sleep(0.1)

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                return json.loads(reply.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raw = e.read()
            try:
                value = json.loads(raw or b"{}").get("value", {})
            except ValueError:
                value = {"error": "http %d" % e.code, "message": raw.decode("utf-8", "replace")}
            raise WebDriverError(method, path, value) from None

    def new_session(self, binary, args, timeout=90):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        value = self.request("POST", "/session", caps, timeout=timeout)
        return Session(self, value["sessionId"])

    def note_started(self):
        """Notes every process the driver started so far. Done before a
        session ends: once an app has exited, its helpers are no longer
        below the driver."""
        self.started |= set(processes.descendants(self.process.pid))

    def close(self):
        """Ends the driver and waits until every app it started, with its
        helpers, has ended too: a closing app still shows its window, under
        the same title at the same place, and still writes into its home."""
        if self.process.poll() is None:
            self.note_started()
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        left = processes.end_processes(sorted(self.started))
        if left:
            raise RuntimeError("what WebKitWebDriver started is still running: %s" % left)


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id
        self.open = True

    def call(self, method, path, body=None, timeout=60):
        return self.driver.request(method, "/session/%s%s" % (self.id, path), body, timeout)

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args):
        return self.call("POST", "/execute/async", {"script": source, "args": list(args)})

    def find(self, using, value):
        """The element, or None when there is none."""
        found = self.call("POST", "/elements", {"using": using, "value": value})
        return found[0][ELEMENT_KEY] if found else None

    def find_button(self, text):
        """A button whose visible text is exactly `text` (spaces trimmed)."""
        # XPath 1.0 has no escaping: split on double quotes when the text has any.
        literal = '"%s"' % text if '"' not in text else "concat(%s)" % ", '\"', ".join(
            '"%s"' % part for part in text.split('"'))
        return self.find("xpath", "//button[normalize-space(.)=%s]" % literal)

    def click(self, element):
        self.call("POST", "/element/%s/click" % element, {})

    def screenshot(self, path, timeout=60):
        data = self.call("GET", "/screenshot", timeout=timeout)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        if self.open:
            self.open = False
            self.driver.note_started()
            try:
                self.call("DELETE", "", timeout=20)
            except (WebDriverError, urllib.error.URLError, ConnectionError, socket.timeout):
                pass  # the app may already be gone (self-update ends it)
