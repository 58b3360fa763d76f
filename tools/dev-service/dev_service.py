#!/usr/bin/env python3
"""The local HOLLOWMERE service for development, demos and tests.

Serves the service's documents and downloads over HTTPS on loopback with a
certificate made at start, and takes orders on a control port (see README.md).
Standard library only; the certificate comes from the openssl command.
"""

import argparse
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zipfile

MOD_RECORD_PATH = "/download/latest.json"
STATUS_PATH = "/api/status"
APP_RECORD_PATHS = {
    "windows": "/download/companion/latest.json",
    "linux": "/download/companion/linux/latest.json",
}
APP_DEFAULT_FILES = {
    "windows": "/download/companion/HollowmereCompanion.exe",
    "linux": "/download/companion/linux/hollowmere-companion",
}
DEFAULT_STATUS = b'{"online": false, "names": []}\n'


class ControlError(Exception):
    """A control request the service cannot carry out; answered with 400."""


def make_certificate(state_dir):
    """A self-signed certificate for localhost and 127.0.0.1, reused while it
    lives in the state folder."""
    cert = os.path.join(state_dir, "cert.pem")
    key = os.path.join(state_dir, "key.pem")
    if os.path.exists(cert) and os.path.exists(key):
        return cert, key
    subprocess.run(
        [
            "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
            "-nodes", "-days", "30", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-keyout", key + ".tmp", "-out", cert + ".tmp",
        ],
        check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
    )
    os.replace(key + ".tmp", key)
    os.replace(cert + ".tmp", cert)
    return cert, key


def file_digest(path):
    h = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 16)
            if not chunk:
                break
            h.update(chunk)
            size += len(chunk)
    return size, h.hexdigest()


def zip_folder(folder, target):
    """Zips the folder's contents (not the folder itself), in sorted order so
    the same folder always gives the same archive."""
    if not os.path.isdir(folder):
        raise ControlError("not a folder: " + folder)
    tmp = target + ".tmp"
    with zipfile.ZipFile(tmp, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            rel_root = os.path.relpath(root, folder)
            if rel_root != ".":
                z.write(root, rel_root.replace(os.sep, "/") + "/")
            for name in sorted(files):
                full = os.path.join(root, name)
                z.write(full, os.path.relpath(full, folder).replace(os.sep, "/"))
    os.replace(tmp, target)


def local_path(file_value, base):
    """The path on this service that a published "file" value names, if any."""
    if not isinstance(file_value, str):
        return None
    if file_value.startswith(base + "/"):
        file_value = file_value[len(base):]
    if file_value.startswith("/") and not file_value.startswith("//"):
        return urllib.parse.urlsplit(file_value).path
    return None


def make_key_pair(state_dir, name):
    """A password-less minisign key pair in the state folder."""
    if not name.replace("-", "").isalnum():
        raise ControlError('"name" must be letters, digits and "-"')
    public = os.path.join(state_dir, name + ".pub")
    secret = os.path.join(state_dir, name + ".key")
    for f in (public, secret):
        if os.path.exists(f):
            os.remove(f)
    subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(public, encoding="ascii") as f:
        key_line = f.read().splitlines()[1]
    return {"public_key": key_line, "public_file": public, "secret_file": secret}


def sign_file(data_path, target, secret_key, trusted_comment, legacy=False):
    """A detached minisign signature of the file, made by Debian's minisign."""
    command = ["minisign", "-S"] + (["-l"] if legacy else []) + [
        "-s", secret_key, "-m", data_path, "-x", target, "-t", trusted_comment]
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise ControlError("minisign could not sign: " + done.stderr.decode(errors="replace").strip())


def file_name_of(path):
    return urllib.parse.unquote(path.rsplit("/", 1)[-1])


class World:
    """Everything the service publishes and every fault it was told to show.
    One lock guards it all; handlers copy what they need under it."""

    def __init__(self, state_dir):
        self.lock = threading.Lock()
        self.state_dir = state_dir
        self.base = ""
        self.counter = 0
        self.connections = 0  # TLS connections accepted on the service port so far
        self.sign_key = None  # the minisign secret key that signs what is published, if any
        self.reset()

    def reset(self):
        with self.lock:
            self.status = DEFAULT_STATUS
            self.mod_record = None
            self.app_records = {}
            self.files = {}  # path -> file on disk
            self.faults = {}
            self.bandwidth = {}  # path -> bytes per second
            self.requests = []
            self.bodies = []  # answers whose body has ended: path, bytes sent

    def signatures(self, order, data_path, paths, version):
        """The signature of each served path, as {path + ".minisig": file}.
        Order keys: "sign_key" (a secret key file, or null for no signature;
        default the service's own key), "legacy", "signed_file" and
        "signed_version" (what the trusted comment names instead) and
        "signed_data" (a file signed in place of the one served)."""
        key = order.get("sign_key", self.sign_key)
        if not key:
            return {}
        served = {}
        for path in paths:
            with self.lock:
                self.counter += 1
                target = os.path.join(self.state_dir, "signature-%d.minisig" % self.counter)
            comment = "hollowmere-release file:%s version:%s" % (
                order.get("signed_file", file_name_of(path)), order.get("signed_version", version))
            sign_file(order.get("signed_data", data_path), target, key, comment, bool(order.get("legacy")))
            served[path + ".minisig"] = target
        return served

    def replace_signatures(self, paths, signatures):
        """A file published again keeps no signature of its earlier release.
        Called with the lock held."""
        for path in paths:
            if path:
                self.files.pop(path + ".minisig", None)
        self.files.update(signatures)

    def publish_mod(self, order):
        for key in ("name", "version"):
            if not isinstance(order.get(key), str):
                raise ControlError('"%s" must be a string' % key)
        with self.lock:
            self.counter += 1
            serial = self.counter
        if "folder" in order:
            archive = os.path.join(self.state_dir, "mod-%d.zip" % serial)
            zip_folder(order["folder"], archive)
        elif "zip" in order:
            archive = order["zip"]
            if not os.path.isfile(archive):
                raise ControlError("not a file: " + str(archive))
        else:
            raise ControlError('give "folder" or "zip"')
        size, digest = file_digest(archive)
        archive_path = order.get("archive_path") or "/download/files/hollowmere-mod-%s.zip" % urllib.parse.quote(
            order["version"], safe="")
        record = {
            "name": order["name"],
            "version": order["version"],
            "file": order.get("file", archive_path),
            "size": order.get("size", size),
            "sha256": order.get("sha256", digest),
        }
        other = local_path(record["file"], self.base)
        signatures = self.signatures(order, archive, [archive_path] + ([other] if other else []), order["version"])
        with self.lock:
            self.files[archive_path] = archive
            if other:
                self.files[other] = archive
            self.replace_signatures([archive_path, other], signatures)
            self.mod_record = json.dumps(record, indent=2).encode() + b"\n"
        return record

    def publish_app(self, order):
        if not isinstance(order.get("version"), str):
            raise ControlError('"version" must be a string')
        path = order.get("path")
        if not isinstance(path, str) or not os.path.isfile(path):
            raise ControlError("not a file: " + str(path))
        platforms = order.get("platform", "both")
        names = list(APP_RECORD_PATHS) if platforms == "both" else [platforms]
        if any(p not in APP_RECORD_PATHS for p in names):
            raise ControlError('"platform" must be "windows", "linux" or "both"')
        size, digest = file_digest(path)
        record = {"version": order["version"], "size": order.get("size", size), "sha256": order.get("sha256", digest)}
        if "file" in order:
            record["file"] = order["file"]
        other = local_path(record.get("file"), self.base)
        served = [APP_DEFAULT_FILES[p] for p in names] + ([other] if other else [])
        signatures = self.signatures(order, path, served, order["version"])
        with self.lock:
            for p in names:
                self.files[APP_DEFAULT_FILES[p]] = path
                self.app_records[p] = json.dumps(record, indent=2).encode() + b"\n"
            if other:
                self.files[other] = path
            self.replace_signatures(served, signatures)
        return record

    def set_fault(self, order):
        path = order.get("path")
        if not isinstance(path, str) or not path.startswith("/"):
            raise ControlError('"path" must be a path starting with "/"')
        known = {"status", "body", "delay", "corrupt", "redirect", "drop", "cut", "pad", "unsized", "stall", "endless"}
        fault = {k: v for k, v in order.items() if k in known}
        unknown = set(order) - known - {"path"}
        if unknown:
            raise ControlError("unknown fault keys: " + ", ".join(sorted(unknown)))
        with self.lock:
            if fault:
                self.faults[path] = fault
            else:
                self.faults.pop(path, None)
        return {"path": path, **fault}

    def set_bandwidth(self, order):
        path = order.get("path")
        if not isinstance(path, str) or not path.startswith("/"):
            raise ControlError('"path" must be a path starting with "/"')
        rate = order.get("bytes_per_second")
        if rate is not None and (not isinstance(rate, int) or isinstance(rate, bool) or rate < 0):
            raise ControlError('"bytes_per_second" must be a whole number of bytes, or null')
        with self.lock:
            if rate:
                self.bandwidth[path] = rate
            else:
                self.bandwidth.pop(path, None)
        return {"path": path, "bytes_per_second": rate or None}


class TlsServer(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Accepts plain connections and does the TLS handshake in the request's
    own thread, so one slow client never holds up the others."""

    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, address, handler, context, world, family=socket.AF_INET):
        self.address_family = family
        self.context = context
        self.world = world
        super().__init__(address, handler, bind_and_activate=False)
        if family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        self.server_bind()
        self.server_activate()

    def finish_request(self, request, client_address):
        request.settimeout(30)
        # An answer's headers and a small body are separate writes; without
        # this the body waits for the client's delayed acknowledgement of
        # the headers (40 ms on Linux), which real web servers avoid.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        # Clients that hang up (curl giving up on a slow reply) are normal here.
        pass


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    server_version = "HollowmereDevService/1"
    # Keeps the connection open between requests, as a real web server
    # does, so one curl run with several addresses reuses it.
    protocol_version = "HTTP/1.1"
    # How this answer's body goes out: bytes per second (None: at once), how
    # many of its bytes before hanging up (None: all of them), whether its
    # length is left out of the headers.
    rate = None
    cut = None
    unsized = False
    # Whether the bodies this handler sends are listed (the service port's).
    lists_bodies = True

    def setup(self):
        super().setup()
        # Numbered, so the request log tells which requests shared one
        # connection.
        with self.server.world.lock:
            self.server.world.connections += 1
            self.connection_number = self.server.world.connections

    def log_message(self, format, *args):
        if self.server.world.verbose:
            sys.stderr.write("dev-service: %s\n" % (format % args))

    def send_body(self, status, body, content_type="application/json", extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if self.unsized:
            # The body then ends where the connection does.
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.write_body(body)

    def write_body(self, body):
        if self.cut is not None:
            body = body[:self.cut]
        sent = 0
        try:
            if not self.rate:
                while sent < len(body):
                    self.wfile.write(body[sent:sent + 65536])
                    sent = min(len(body), sent + 65536)
            else:
                # Small pieces on a schedule, so the client sees the body grow
                # steadily rather than in bursts.
                piece = max(1, min(16384, self.rate // 20))
                start = time.monotonic()
                while sent < len(body):
                    self.wfile.write(body[sent:sent + piece])
                    sent = min(len(body), sent + piece)
                    wait = start + sent / self.rate - time.monotonic()
                    if wait > 0:
                        time.sleep(wait)
            if self.endless and body:
                # The body again and again, until the client hangs up.
                while True:
                    self.wfile.write(body)
                    sent += len(body)
            if self.stall:
                # Every byte sent, but the body does not end: the client
                # waits for more that never comes.
                self.wfile.flush()
                time.sleep(self.stall)
        except OSError:
            # The client hung up; how far it got goes to the log below.
            self.close_connection = True
        finally:
            if self.lists_bodies:
                with self.server.world.lock:
                    self.server.world.bodies.append({"path": urllib.parse.urlsplit(self.path).path, "sent": sent})
        if self.cut is not None:
            self.hang_up()

    def hang_up(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        world = self.server.world
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        with world.lock:
            world.requests.append({"path": path, "query": url.query, "connection": self.connection_number})
            fault = dict(world.faults.get(path, {}))
            self.rate = world.bandwidth.get(path)
        self.cut = int(fault["cut"]) if "cut" in fault else None
        self.unsized = bool(fault.get("unsized")) or bool(fault.get("endless"))
        self.stall = float(fault.get("stall", 0))
        self.endless = bool(fault.get("endless"))
        if fault.get("delay"):
            time.sleep(float(fault["delay"]))
        if fault.get("drop"):
            # Hang up without a reply.
            self.hang_up()
            return
        if "redirect" in fault:
            location = fault["redirect"]
            if location.startswith("/"):
                location = world.base + location
            self.send_body(302, b"", "text/plain", [("Location", location)])
            return
        if "status" in fault or "body" in fault:
            body = fault.get("body", "")
            body = body.encode() if isinstance(body, str) else bytes(body)
            status = int(fault.get("status", 200))
            if status >= 400 and "body" not in fault:
                body = ("%d %s\n" % (status, self.responses.get(status, ("",))[0])).encode()
            self.send_body(status, body)
            return
        self.serve_normally(path, bool(fault.get("corrupt")), int(fault.get("pad", 0)))

    def serve_normally(self, path, corrupt, pad=0):
        world = self.server.world
        with world.lock:
            status = world.status
            mod_record = world.mod_record
            app_records = dict(world.app_records)
            file_on_disk = world.files.get(path)
        if path == STATUS_PATH:
            self.send_body(200, status)
        elif path == MOD_RECORD_PATH:
            self.send_document(mod_record)
        elif path in APP_RECORD_PATHS.values():
            platform = next(p for p, v in APP_RECORD_PATHS.items() if v == path)
            self.send_document(app_records.get(platform))
        elif file_on_disk:
            self.send_file(file_on_disk, corrupt, pad)
        elif path == "/discord":
            self.send_body(200, page("HOLLOWMERE on Discord", "The community server lives here."),
                           "text/html; charset=utf-8")
        elif path == "/":
            self.send_body(200, page("HOLLOWMERE", "The co-op server's home page (local dev service)."),
                           "text/html; charset=utf-8")
        else:
            self.send_body(404, b"not found\n", "text/plain")

    def send_document(self, document):
        if document is None:
            self.send_body(404, b"nothing published\n", "text/plain")
        else:
            self.send_body(200, document)

    def send_file(self, file_on_disk, corrupt, pad=0):
        try:
            with open(file_on_disk, "rb") as f:
                data = f.read()
        except OSError:
            self.send_body(404, b"file gone\n", "text/plain")
            return
        if corrupt and data:
            # Same length, different bytes: only the digest can tell.
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        if pad:
            # More than the record says: the file, then this many zero bytes.
            data += bytes(pad)
        self.send_body(200, data, "application/octet-stream")


def page(title, text):
    return ("<!doctype html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>%s</h1><p>%s</p></body></html>\n" % (title, title, text)).encode()


class ControlHandler(ServiceHandler):
    """POST /_control/<order> with a JSON body (raw text for the status)."""

    lists_bodies = False

    def do_GET(self):
        if self.path == "/_control/requests":
            with self.server.world.lock:
                body = json.dumps(self.server.world.requests).encode()
            self.send_body(200, body)
        elif self.path == "/_control/bodies":
            with self.server.world.lock:
                body = json.dumps(self.server.world.bodies).encode()
            self.send_body(200, body)
        else:
            self.send_body(404, b'{"error": "unknown control path"}\n')

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            result = self.server.service.control(self.path, raw)
            self.send_body(200, json.dumps(result).encode() + b"\n")
        except ControlError as e:
            self.send_body(400, json.dumps({"error": str(e)}).encode() + b"\n")
        except (ValueError, OSError, zipfile.BadZipFile) as e:
            self.send_body(400, json.dumps({"error": "%s: %s" % (type(e).__name__, e)}).encode() + b"\n")


class Service:
    def __init__(self, args):
        self.args = args
        self.state_dir = args.state_dir or tempfile.mkdtemp(prefix="hollowmere-dev-service-")
        os.makedirs(self.state_dir, exist_ok=True)
        self.own_state_dir = not args.state_dir
        self.world = World(self.state_dir)
        self.world.verbose = args.verbose
        self.world.sign_key = os.path.abspath(args.sign_key) if args.sign_key else None
        cert, key = make_certificate(self.state_dir)
        self.cert = os.path.abspath(cert)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.servers = []
        self.offline = False
        self.port = args.port
        self.open_service()
        self.world.base = "https://localhost:%d" % self.port
        control = TlsServer(("127.0.0.1", args.control_port), ControlHandler, self.context, self.world)
        control.service = self
        self.control_server = control
        threading.Thread(target=control.serve_forever, daemon=True).start()

    def open_service(self):
        """Listens on 127.0.0.1 and, where the machine has it, on ::1 with the
        same port, since "localhost" may resolve to either."""
        first = TlsServer(("127.0.0.1", self.port), ServiceHandler, self.context, self.world)
        self.port = first.server_address[1]
        servers = [first]
        try:
            servers.append(TlsServer(("::1", self.port), ServiceHandler, self.context, self.world, socket.AF_INET6))
        except OSError:
            pass
        for s in servers:
            threading.Thread(target=s.serve_forever, daemon=True).start()
        self.servers = servers

    def close_service(self):
        for s in self.servers:
            s.shutdown()
            s.server_close()
        self.servers = []

    def set_offline(self, offline):
        if offline and not self.offline:
            self.close_service()
        elif not offline and self.offline:
            self.open_service()
        self.offline = offline

    def control(self, path, raw):
        world = self.world
        if path == "/_control/status":
            with world.lock:
                world.status = raw
            return {"ok": True}
        if path == "/_control/reset":
            world.reset()
            self.set_offline(False)
            return {"ok": True}
        if path == "/_control/faults/clear":
            with world.lock:
                world.faults = {}
            return {"ok": True}
        if path == "/_control/bandwidth/clear":
            with world.lock:
                world.bandwidth = {}
            return {"ok": True}
        if path == "/_control/requests/clear":
            with world.lock:
                world.requests = []
                world.bodies = []
            return {"ok": True}
        if path == "/_control/mod/clear":
            with world.lock:
                world.mod_record = None
            return {"ok": True}
        order = json.loads(raw.decode("utf-8") or "{}")
        if not isinstance(order, dict):
            raise ControlError("the order must be a JSON object")
        if path == "/_control/key":
            return make_key_pair(self.state_dir, str(order.get("name", "")))
        if path == "/_control/mod":
            return world.publish_mod(order)
        if path == "/_control/app":
            return world.publish_app(order)
        if path == "/_control/fault":
            return world.set_fault(order)
        if path == "/_control/bandwidth":
            return world.set_bandwidth(order)
        if path == "/_control/offline":
            self.set_offline(bool(order.get("offline", True)))
            return {"offline": self.offline}
        raise ControlError("unknown control path " + path)

    def publish_demo(self):
        world = self.world
        folder = os.path.join(self.state_dir, "demo-mod")
        shutil.rmtree(folder, ignore_errors=True)
        files = {
            "BepInEx/plugins/Cryptlink/Cryptlink.dll": b"MZ demo build of the Cryptlink co-op plug-in\n",
            "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll": b"MZ demo build of HollowmereFixes\n",
            "BepInEx/config/cryptlink.cfg": b"[Server]\nAddress = localhost\nLobbyJoin = true\n",
        }
        for rel, data in files.items():
            full = os.path.join(folder, *rel.split("/"))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        world.publish_mod({"name": "Cryptlink co-op", "version": self.args.demo_mod_version, "folder": folder})
        status = {
            "online": True, "players": 3, "maxPlayers": 6, "names": ["Moss", "Ashgrave", "Wren"],
            "day": 42, "weekday": 3, "weekdayName": "Wrath", "timeOfDay": 0.37, "game": "1.0.2",
            "coop": "0.9.1", "lobby": "109775241234567890", "steamBuild": 17834521,
        }
        with world.lock:
            world.status = json.dumps(status, indent=2).encode() + b"\n"
        app = os.path.join(self.state_dir, "demo-companion")
        with open(app, "wb") as f:
            f.write(b"#!/bin/sh\necho 'demo companion build'\n")
        world.publish_app({"version": self.args.demo_app_version, "path": app})

    def ready_line(self):
        return json.dumps({
            "base": self.world.base,
            "ca": self.cert,
            "control": "https://localhost:%d/_control" % self.control_server.server_address[1],
        })

    def cleanup(self):
        if self.own_state_dir:
            shutil.rmtree(self.state_dir, ignore_errors=True)


def project_version():
    # The companion's own version, from CMake's project() line, so that the
    # demo publishes the build that is being run.
    import re
    cmake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    with open(cmake, encoding="utf-8") as f:
        return re.search(r"^project\([^)]*\bVERSION\s+([0-9][0-9.]*)", f.read(), re.M).group(1)


def main():
    parser = argparse.ArgumentParser(description="Local HOLLOWMERE service (HTTPS on loopback).")
    parser.add_argument("--port", type=int, default=0, help="service port; 0 picks a free one")
    parser.add_argument("--control-port", type=int, default=0, help="control port; 0 picks a free one")
    parser.add_argument("--state-dir", help="where the certificate and archives live (default: a new temporary folder)")
    parser.add_argument("--demo", action="store_true", help="publish a demo world: status, mod release, companion")
    parser.add_argument("--demo-mod-version", default="1.4.0")
    parser.add_argument("--demo-app-version", default=project_version())
    parser.add_argument("--mod-folder", help="publish a mod release built from this folder")
    parser.add_argument("--mod-zip", help="publish this zip file as the mod release")
    parser.add_argument("--mod-name", default="Cryptlink co-op")
    parser.add_argument("--mod-version", default="1.0.0")
    parser.add_argument("--app-file", help="publish this file as the companion build")
    parser.add_argument("--app-version", default=project_version())
    parser.add_argument("--status-file", help="serve this file's text as the status document")
    parser.add_argument("--sign-key", help="sign every published file with this minisign secret key (made with -W)")
    parser.add_argument("--exit-on-stdin-eof", action="store_true", help="end when standard input closes")
    parser.add_argument("--verbose", action="store_true", help="log every request on standard error")
    args = parser.parse_args()

    service = Service(args)
    try:
        if args.demo:
            service.publish_demo()
        if args.status_file:
            with open(args.status_file, "rb") as f:
                service.world.status = f.read()
        if args.mod_folder or args.mod_zip:
            order = {"name": args.mod_name, "version": args.mod_version}
            order.update({"folder": args.mod_folder} if args.mod_folder else {"zip": args.mod_zip})
            service.world.publish_mod(order)
        if args.app_file:
            service.world.publish_app({"version": args.app_version, "path": args.app_file})
    except (ControlError, OSError) as e:
        sys.stderr.write("dev-service: %s\n" % e)
        service.cleanup()
        return 1

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    if args.exit_on_stdin_eof:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            done.set()
        threading.Thread(target=watch_stdin, daemon=True).start()

    sys.stdout.write(service.ready_line() + "\n")
    sys.stdout.flush()
    while not done.wait(0.5):
        pass
    service.cleanup()
    sys.stdout.flush()
    # Handler and stdin threads may sit in blocking calls; end without them.
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
