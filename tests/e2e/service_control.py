"""Runs the local dev service on the port the dev build has compiled in and
gives orders to it through its control API."""

import errno
import json
import os
import selectors
import socket
import ssl
import subprocess
import sys
import urllib.request

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVICE_SCRIPT = os.path.join(REPO, "tools", "dev-service", "dev_service.py")


class PortTaken(Exception):
    pass


def ensure_port_free(port):
    """The app cannot be pointed elsewhere, so a taken port is fatal: say so
    plainly instead of testing against whatever holds it."""
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        try:
            s = socket.socket(family, socket.SOCK_STREAM)
        except OSError:
            continue
        try:
            # Connections of an earlier run waiting out TIME_WAIT do not count;
            # only a listener does.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((host, port))
        except OSError as e:
            if e.errno == errno.EADDRINUSE:
                raise PortTaken("port %d on %s is already in use; the dev build talks to "
                                "https://localhost:%d, so stop whatever holds it" % (port, host, port))
            if e.errno != errno.EADDRNOTAVAIL:
                raise
        finally:
            s.close()


class DevService:
    def __init__(self, port, state_dir, log_path):
        ensure_port_free(port)
        self.log = open(log_path, "ab")
        # Its standard input is ours to hold: if this harness dies, it ends too.
        self.process = subprocess.Popen(
            [sys.executable, SERVICE_SCRIPT, "--port", str(port), "--state-dir", state_dir,
             "--exit-on-stdin-eof", "--verbose"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        ready = self.read_ready_line(30)
        self.base = ready["base"]
        self.ca = ready["ca"]
        self.control = ready["control"]
        self.tls = ssl.create_default_context(cafile=self.ca)

    def read_ready_line(self, timeout):
        sel = selectors.DefaultSelector()
        sel.register(self.process.stdout, selectors.EVENT_READ)
        if not sel.select(timeout):
            self.stop()
            raise RuntimeError("the dev service did not start within %d s" % timeout)
        line = self.process.stdout.readline()
        if not line:
            self.stop()
            raise RuntimeError("the dev service ended at start (see its log)")
        return json.loads(line)

    def order(self, path, body=None, raw=None):
        data = raw if raw is not None else json.dumps(body if body is not None else {}).encode()
        req = urllib.request.Request(self.control + path, data=data, method="POST")
        with urllib.request.urlopen(req, timeout=30, context=self.tls) as reply:
            return json.loads(reply.read())

    def requests(self):
        with urllib.request.urlopen(self.control + "/requests", timeout=30, context=self.tls) as reply:
            return json.loads(reply.read())

    def set_status(self, status):
        self.order("/status", raw=json.dumps(status).encode())

    def publish_mod(self, version, folder):
        return self.order("/mod", {"name": "Cryptlink co-op", "version": version, "folder": folder})

    def publish_app(self, version, path):
        return self.order("/app", {"version": version, "path": path, "platform": "linux"})

    def set_fault(self, path, **fault):
        return self.order("/fault", dict(path=path, **fault))

    def set_bandwidth(self, path, bytes_per_second):
        return self.order("/bandwidth", {"path": path, "bytes_per_second": bytes_per_second})

    def set_offline(self, offline):
        return self.order("/offline", {"offline": offline})

    def reset(self):
        return self.order("/reset")

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        self.log.close()
