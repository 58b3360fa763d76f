"""A private X display for the journeys: Xvfb on a display number it picks
itself, ended and waited for when the run ends."""

import os
import selectors
import subprocess


class VirtualDisplay:
    def __init__(self, log_path, timeout=30):
        read_end, write_end = os.pipe()
        self.log = open(log_path, "ab")
        try:
            # -displayfd: Xvfb picks a free display and writes its number here.
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        finally:
            os.close(write_end)
        try:
            self.name = ":" + self.read_number(read_end, timeout)
        except Exception:
            self.stop()
            raise
        finally:
            os.close(read_end)

    def read_number(self, fd, timeout):
        sel = selectors.DefaultSelector()
        sel.register(fd, selectors.EVENT_READ)
        data = b""
        while not data.endswith(b"\n"):
            if not sel.select(timeout):
                raise RuntimeError("Xvfb did not report its display within %d s" % timeout)
            chunk = os.read(fd, 64)
            if not chunk:
                raise RuntimeError("Xvfb ended at start (see xvfb.log)")
            data += chunk
        return data.decode().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
