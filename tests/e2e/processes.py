"""Keeping track of every process the journeys start, also those that leave
their parent (the updated companion is started detached)."""

import ctypes
import os
import signal
import time

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """Orphaned descendants are re-parented to this process instead of init,
    so the final sweep finds them all."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold spaces and brackets; the fields after the last ")" do not.
    fields = stat[stat.rindex(b")") + 2:].split()
    return int(fields[1])


def all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def descendants(root):
    children = {}
    for pid in all_pids():
        parent = parent_of(pid)
        if parent is not None:
            children.setdefault(parent, []).append(pid)
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return [part.decode("utf-8", "replace") for part in f.read().split(b"\0") if part]
    except OSError:
        return []


def is_alive(pid):
    """Alive and not a zombie waiting to be reaped."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(b")") + 2:stat.rindex(b")") + 3] != b"Z"


def find_descendant(root, argv0):
    for pid in descendants(root):
        line = command_line(pid)
        if line and line[0] == argv0:
            return pid
    return None


def wait_gone(pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        reap()
        if not is_alive(pid):
            return True
        time.sleep(0.1)
    return False


def reap():
    """Collects exited children, ours or adopted, so they stop being zombies."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def end_processes(pids, wait_first=10.0, grace=5.0):
    """Lets the processes end on their own for up to wait_first seconds,
    then TERM, then KILL; reaps them. Gives those still alive after that
    (none unless one is stuck in the kernel)."""
    def still_running():
        # Only those still below this process: an id freed meanwhile may be another's.
        mine = set(descendants(os.getpid()))
        return [pid for pid in pids if pid in mine and is_alive(pid)]

    left = list(pids)
    for sig, wait in ((None, wait_first), (signal.SIGTERM, grace), (signal.SIGKILL, grace)):
        if sig is not None:
            for pid in left:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + wait
        while True:
            reap()
            left = still_running()
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if not left:
            break
    return left


def end_all_descendants(grace=5.0):
    """TERM, then KILL whatever remains, then reap: nothing this run started
    outlives it."""
    me = os.getpid()
    for sig in (signal.SIGTERM, signal.SIGKILL):
        pids = descendants(me)
        if not pids:
            break
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            reap()
            if not [p for p in descendants(me) if is_alive(p)]:
                break
            time.sleep(0.1)
    reap()
    return [p for p in descendants(me) if is_alive(p)]
