#!/usr/bin/env python3
"""What a player does, end to end: the real companion in its own window,
driven through WebKitWebDriver, against the real local dev service and a
sandbox Steam installation. Only Steam's link handler is a stand-in.

Runs on a virtual display of its own.

usage: journeys_test.py --app PATH --out DIR [unittest arguments]
"""

import argparse
import glob
import hashlib
import os
import re
import shlex
import shutil
import signal
import socket
import stat
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import processes  # noqa: E402
from page import Page  # noqa: E402
from sandbox_world import (APP_ID, BROKEN_PLUGIN, GAME_BUILD_ID, OTHER_PLUGIN, FakeGame, World,  # noqa: E402
                           tree_snapshot, write)
from service_control import DevService, PortTaken  # noqa: E402
from virtual_display import VirtualDisplay  # noqa: E402
from webdriver import Driver  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install"))
import user_install  # noqa: E402

SERVICE_PORT = 47801
HOST = "localhost:%d" % SERVICE_PORT
STATUS_MS = 1000
LATEST_MS = 3000


def project_version():
    # The version the app was built with: CMake's project() line.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt"),
              encoding="utf-8") as f:
        found = re.search(r"^project\([^)]*\bVERSION\s+(\d+)\.(\d+)\.(\d+)", f.read(), re.M)
    return tuple(int(n) for n in found.groups())


APP_VERSION = "%d.%d.%d" % project_version()
NEW_APP_VERSION = "%d.%d.%d" % (project_version()[:2] + (project_version()[2] + 1,))
LOBBY = "109775241234567890"

ONLINE_STATUS = {
    "online": True, "players": 3, "maxPlayers": 6, "names": ["Moss", "Ashgrave", "Wren"],
    "day": 42, "weekday": 3, "weekdayName": "Wrath", "timeOfDay": 0.37, "game": "1.0.2",
    "coop": "0.9.1", "lobby": LOBBY, "steamBuild": int(GAME_BUILD_ID),
}

LAUNCH_INTO_LOBBY = ("Steam is starting the game. Accept Steam\u2019s launch prompt and "
                     "you\u2019ll join HOLLOWMERE.")
LAUNCH_AT_MENU = "The server has no open lobby right now, so the game starts at its menu."


class Run:
    """What the whole run shares: the app under test, the dev service, where
    screenshots and logs go, and each journey's duration."""
    app = None
    build_dir = None  # the app's build folder, to install from
    out = None
    service = None
    scratch = None
    lasting_pids = []  # the display and the service, which outlive each journey
    durations = []
    recovery_seconds = []  # from a kill of the page's web process to the page painted again


def sha256_file(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_release(root, version, extra=None):
    """A mod release folder: the two plug-in folders and nothing else."""
    folder = os.path.join(root, "release-" + version)
    files = {
        "BepInEx/plugins/Cryptlink/Cryptlink.dll": "MZ Cryptlink co-op %s\n" % version,
        "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll": "MZ HollowmereFixes %s\n" % version,
    }
    files.update(extra or {})
    for rel, data in files.items():
        write(os.path.join(folder, *rel.split("/")), data)
    return folder


def plugin_tree(folder):
    return tree_snapshot(os.path.join(folder, "BepInEx", "plugins"))


class JourneyBase(unittest.TestCase):
    """Each journey gets a fresh world, a fresh service state and a freshly
    started app."""

    # Whether the game's Proton prefix has Wine load the game's winhttp.dll.
    winhttp_override = True

    def setUp(self):
        self.started = time.monotonic()
        self.root = tempfile.mkdtemp(prefix="journey-", dir=Run.scratch)
        self.world = World(self.root, winhttp_override=self.winhttp_override)
        self.fake_game = None
        service = Run.service
        service.reset()
        service.set_status(ONLINE_STATUS)
        self.release_folder = make_release(self.root, "1.4.0", {
            "BepInEx/plugins/Cryptlink/CryptlinkNet.dll": "MZ networking helper of 1.4.0\n"})
        self.release = service.publish_mod("1.4.0", self.release_folder)
        self.new_build, self.new_build_record = self.make_new_build()
        service.publish_app(NEW_APP_VERSION, self.new_build)
        self.driver = None
        self.session = None
        self.page = None
        self.shots = 0

    def tearDown(self):
        try:
            if self.session:
                self.session.close()
            if self.driver:
                self.driver.close()
            if self.fake_game:
                self.fake_game.stop()
        finally:
            self.end_what_is_left()

    def end_what_is_left(self):
        # Anything the app left behind (the updated build) ends with its
        # journey, and is gone before the next one starts its own.
        keep = set()
        for pid in Run.lasting_pids:
            keep |= {pid, *processes.descendants(pid)}
        left = processes.end_processes([pid for pid in processes.descendants(os.getpid()) if pid not in keep],
                                       wait_first=0)
        Run.durations.append((self.journey_name(), time.monotonic() - self.started))
        self.assertEqual(left, [], "processes of this journey still alive after it")
        # Nothing writes into the world any more: a folder that cannot be removed is a fault.
        shutil.rmtree(self.root)

    # --- helpers -------------------------------------------------------------

    def make_new_build(self):
        """The newer companion build the service publishes: a real program
        that records how it was started, then stays up as an app would."""
        record = os.path.join(self.root, "new-build-started.txt")
        path = os.path.join(self.root, "new-build")
        quoted = shlex.quote(record)
        write(path, "#!/bin/sh\nprintf '%%s\\n' \"$$\" \"$0\" \"$#\" > %s.tmp\n"
              "mv %s.tmp %s\nexec sleep 120\n" % (quoted, quoted, quoted))
        os.chmod(path, stat.S_IRWXU)
        return path, record

    def open_app(self, binary=None):
        env = self.world.env(os.environ, Run.service.ca, STATUS_MS, LATEST_MS)
        self.driver = Driver(env, os.path.join(Run.out, "webdriver.log"))
        self.session = self.driver.new_session(binary or Run.app, ["--automation"])
        self.page = Page(self.session, on_timeout=self.save_failure_picture)
        return self.page

    def journey_name(self):
        return self.id().rsplit(".", 1)[-1]

    def screenshot(self, name):
        """A picture of the page for the results folder. WebKitWebDriver now
        and then does not answer for one within a minute (seen right after a
        failed self-update, where it otherwise takes a second or two): the
        screen as X shows it is kept instead, and the journey goes on to
        check the page itself."""
        self.shots += 1
        path = os.path.join(Run.out, "%s-%d-%s.png" % (self.journey_name(), self.shots, name))
        try:
            self.session.screenshot(path)
        except (socket.timeout, TimeoutError) as e:
            print("\n    WebDriver gave no screenshot for %s (%s); the screen's is kept instead" % (name, e),
                  file=sys.stderr)
            subprocess.run(["import", "-window", "root", path], check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def save_failure_picture(self, what, window=None):
        """What was on screen when a wait for the page failed, in the results
        folder under the journey's name: the page through WebDriver while a
        session is open, else the window (or the whole screen) as X has it.
        Best effort: the failure itself is what gets reported."""
        path = os.path.join(Run.out, "%s-failed-%s.png" % (
            self.journey_name(), re.sub(r"[^A-Za-z0-9]+", "-", what).strip("-")[:60]))
        if self.session and self.session.open:
            try:
                self.session.screenshot(path)
                return
            except Exception as e:  # the session may have died with the page
                print("\n    no WebDriver screenshot (%s); taking the screen's" % e, file=sys.stderr)
        subprocess.run(["import", "-window", window or "root", path], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def fail_waiting(self, message, window=None):
        self.save_failure_picture(message, window)
        self.fail(message)

    def wait_ready(self):
        """The start-up state every journey begins from: service answered,
        game found, local state read."""
        return self.page.wait_for(
            "the server headline and the game rows",
            lambda s: s["headline"] == "3 of 6 on watch" and len(s["rows"]) == 3
            and s["rows"][0]["title"] == "BepInEx ready" and s["main"]["disabled"] is False,
            timeout=45)[0]

    def assert_links(self, expected):
        self.assertEqual(self.world.opened_links(), expected)



class Journey(JourneyBase):
    """A player whose game is ready for the mod."""


    def test_1_start_up_shows_server_game_and_build(self):
        # A slow first answer keeps the gate check on screen long enough to see.
        Run.service.set_fault("/api/status", delay=3)
        page = self.open_app()
        first, _ = page.wait_for("the page's first state", lambda s: s["server"] is not None)
        self.assertEqual(first["server"], "Checking the gate\u2026")
        self.assertEqual(first["title"], "HOLLOWMERE Companion")
        self.screenshot("checking-the-gate")
        Run.service.order("/faults/clear")

        s, _ = page.wait_for("the online headline", lambda s: s["headline"] == "3 of 6 on watch")
        self.assertEqual(s["serverLine"], "Day 42, Wrath, morning \u00b7 3 of 6 places free")
        self.assertEqual(s["chips"], ["Moss", "Ashgrave", "Wren"])

        s = self.wait_ready()
        self.assertEqual(s["gameDir"], self.world.game_dir)
        self.assertEqual([r["title"] for r in s["rows"]], [
            "BepInEx ready", "Co-op mod not installed", "Same game version as the server"])
        self.assertEqual(s["rows"][1]["detail"], "Server uses 1.4.0")
        self.assertEqual(s["rows"][2]["detail"],
                         "Steam build %s, server %s \u00b7 game 1.0.2" % (GAME_BUILD_ID, GAME_BUILD_ID))
        self.assertEqual([a["title"] for a in s["alerts"]], ["Old mod found: " + BROKEN_PLUGIN])
        self.assertIn("Other mods in BepInEx\\plugins: " + OTHER_PLUGIN + ".", s["others"])
        self.assertEqual(s["main"], {"text": "Install & play", "disabled": False})
        self.assertEqual(s["modButton"], {"text": "Install mod", "disabled": False})
        self.assertIsNone(s["uninstall"])
        self.assertEqual(s["version"], "v" + APP_VERSION)
        page.wait_for("the footer's offer of the newer build",
                      lambda s: s["update"] == {"text": "Update to " + NEW_APP_VERSION, "disabled": False})
        self.screenshot("ready")

        # The server moves to a newer game build: the row follows on the next refresh.
        Run.service.set_status(dict(ONLINE_STATUS, steamBuild=int(GAME_BUILD_ID) + 1000))
        s, _ = page.wait_for("the build row to say the player is behind",
                             lambda s: s["rows"][2]["title"] == "Your game is older than the server",
                             timeout=STATUS_MS / 1000 * 5)
        self.assertEqual(s["rows"][2]["detail"], "Update Graveyard Keeper 2 in Steam, then come back.")
        Run.service.set_status(dict(ONLINE_STATUS, steamBuild=int(GAME_BUILD_ID) - 1000))
        page.wait_for("the build row to say the server is behind",
                      lambda s: s["rows"][2]["title"] == "The server hasn\u2019t updated yet",
                      timeout=STATUS_MS / 1000 * 5)
        self.screenshot("server-behind")

    def test_2_install_and_play_goes_into_the_lobby(self):
        # A release of half a megabyte through a 128 KiB/s limit: a download
        # of about four seconds, long enough to watch its bar move.
        with open(os.path.join(self.release_folder, "BepInEx", "plugins", "Cryptlink", "CryptlinkAssets.bin"),
                  "wb") as f:
            f.write(os.urandom(512 * 1024))
        self.release = Run.service.publish_mod("1.4.0", self.release_folder)
        page = self.open_app()
        self.wait_ready()
        before = tree_snapshot(self.world.game_dir)
        archive_path = self.release["file"]
        Run.service.set_bandwidth(archive_path, 128 * 1024)

        page.click_main()
        s, _ = page.wait_for("the progress line while installing",
                             lambda s: s["main"]["text"] == "Installing\u2026" and s["log"])
        self.assertTrue(s["main"]["disabled"])
        self.assertEqual(s["modButton"], {"text": "Installing\u2026", "disabled": True})
        progress_line = s["log"]
        # The line stays in view under the mod buttons while the rows scroll:
        # it is what the window shows at its place, without scrolling.
        on_screen = self.session.script(
            "const log = document.querySelector('.progress .line');"
            "const r = log.getBoundingClientRect();"
            "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            "return r.width > 0 && log.contains(hit);")
        self.assertTrue(on_screen, "the progress line is on screen")

        # The bar, on screen, at more than one width while the file comes in.
        widths = []
        shot = False
        while s["main"]["text"] == "Installing\u2026":
            bar = s["bar"]
            if bar and bar["onScreen"] and not bar["failed"] and 0 < bar["fill"] < bar["track"]:
                widths.append(bar["fill"])
                if not shot:
                    self.screenshot("installing")
                    shot = True
            time.sleep(0.1)
            s = page.snapshot()
        self.assertGreaterEqual(len(set(widths)), 2, "bar widths seen while installing: %r" % widths)

        s, _ = page.wait_for("the launch notice", lambda s: s["notice"] == LAUNCH_INTO_LOBBY, timeout=30)
        self.assertEqual(s["noticeTone"], "ok")
        self.screenshot("launched")
        s, _ = page.wait_for("the mod shown up to date", lambda s: s["main"]["text"] == "Play")
        self.assertEqual(s["rows"][1]["title"], "Co-op mod up to date")
        self.assertEqual(s["rows"][1]["detail"], "Installed 1.4.0 \u00b7 Server uses 1.4.0")
        self.assertEqual(s["log"], "", "the progress line shows only while an action runs")
        self.assertEqual(s["uninstall"], {"text": "Uninstall", "disabled": False})

        # On disk: the release, its version file, nothing else changed.
        installed = plugin_tree(self.world.game_dir)
        expected = plugin_tree(self.release_folder)
        for rel, digest in expected.items():
            self.assertEqual(installed.get(rel), digest, rel)
        with open(self.world.game_path("BepInEx", "plugins", "Cryptlink", "hollowmere-version.txt")) as f:
            self.assertEqual(f.read().strip(), "1.4.0")
        after = tree_snapshot(self.world.game_dir)
        changed = {k for k in set(before) | set(after) if before.get(k) != after.get(k)}
        mod_prefixes = (os.path.join("BepInEx", "plugins", "Cryptlink"),
                        os.path.join("BepInEx", "plugins", "HollowmereFixes"))
        self.assertEqual({k for k in changed if not k.startswith(mod_prefixes)}, set())

        self.assert_links([["steam://run/%d//+connect_lobby %s/" % (APP_ID, LOBBY)]])
        print("\n    progress line seen: %r; the bar at %d widths from %.0f to %.0f px"
              % (progress_line, len(set(widths)), min(widths), max(widths)), file=sys.stderr)

        # The companion's own log tells what was done, with the home as "~".
        logs = glob.glob(os.path.join(self.world.home, ".local", "state", "*", "companion.log"))
        self.assertEqual(len(logs), 1, logs)
        with open(logs[0], encoding="utf-8") as f:
            lines = f.read().splitlines()
        events = [line.split("] ", 1)[-1] for line in lines]
        home, game = self.world.home, self.world.game_dir
        shown_game = "~" + game[len(home):] if game.startswith(home + os.sep) else game
        self.assertTrue(events[0].startswith("start: HOLLOWMERE Companion %s on Linux " % APP_VERSION), events[0])
        self.assertIn('install_mod {"gameDir":"%s"}: started' % shown_game, events)
        self.assertIn('install_mod: done: "1.4.0"', events)
        self.assertTrue(any(e.startswith('play {"gameDir":') for e in events), events)
        self.assertTrue(any(e.startswith("play: done: ") for e in events), events)
        print("    the companion's log:\n" + "\n".join("      " + line for line in lines), file=sys.stderr)

    def test_14_a_throttled_download_is_cancelled_and_then_installed(self):
        # Half a megabyte through 32 KiB/s: a quarter of a minute, long
        # enough to press Cancel while it crawls.
        with open(os.path.join(self.release_folder, "BepInEx", "plugins", "Cryptlink", "CryptlinkAssets.bin"),
                  "wb") as f:
            f.write(os.urandom(512 * 1024))
        self.release = Run.service.publish_mod("1.4.0", self.release_folder)
        archive_path = self.release["file"]
        Run.service.set_bandwidth(archive_path, 32 * 1024)
        page = self.open_app()
        self.wait_ready()
        before = tree_snapshot(self.world.game_dir)

        page.click_button("Install mod")
        s, _ = page.wait_for("the download under way with its Cancel button",
                             lambda s: s["cancel"] == {"text": "Cancel", "disabled": False}
                             and s["bar"]["onScreen"] and s["bar"]["fill"] > 0, timeout=30)
        self.screenshot("downloading")
        page.click_button("Cancel")
        s, _ = page.wait_for("the page back at rest", lambda s: s["notice"] == "Cancelled."
                             and s["modButton"] == {"text": "Install mod", "disabled": False}, timeout=30)
        self.assertEqual(s["noticeTone"], "info")
        self.assertIsNone(s["bar"])
        self.assertIsNone(s["cancel"])
        self.assertEqual(s["main"], {"text": "Install & play", "disabled": False})
        self.screenshot("cancelled")
        self.assertEqual(tree_snapshot(self.world.game_dir), before)
        # The partial download is gone; the lock folder stays.
        downloads = os.path.join(self.world.runtime_dir, "hollowmere-companion")
        self.assertEqual([n for n in os.listdir(downloads) if not os.path.isdir(os.path.join(downloads, n))], [])
        self.assertEqual(self.world.opened_links(), [])

        # Then at full speed: the lock was let go, and the install goes through.
        Run.service.set_bandwidth(archive_path, 0)
        page.click_button("Install mod")
        s, _ = page.wait_for("the install", lambda s: s["notice"] == "Co-op mod 1.4.0 installed."
                             and s["main"]["text"] == "Play", timeout=60)
        with open(self.world.game_path("BepInEx", "plugins", "Cryptlink", "hollowmere-version.txt")) as f:
            self.assertEqual(f.read().strip(), "1.4.0")

    def test_3_update_published_while_running_is_seen_and_installed(self):
        page = self.open_app()
        self.wait_ready()
        page.click_button("Install mod")
        page.wait_for("the install to finish",
                      lambda s: s["notice"] == "Co-op mod 1.4.0 installed." and s["main"]["text"] == "Play",
                      timeout=30)

        new_folder = make_release(self.root, "1.5.0", {
            "BepInEx/plugins/HollowmereFixes/fixes.cfg": "[Fixes]\nSaveSync = true\n"})
        Run.service.publish_mod("1.5.0", new_folder)
        published = time.monotonic()
        s, _ = page.wait_for("the update to be noticed",
                             lambda s: s["main"]["text"] == "Update & play",
                             timeout=LATEST_MS / 1000 * 3)
        seen_after = time.monotonic() - published
        self.assertEqual(s["rows"][1]["title"], "Co-op mod out of date")
        self.assertEqual(s["rows"][1]["detail"], "Installed 1.4.0 \u00b7 Server uses 1.5.0")
        self.assertEqual(s["modButton"]["text"], "Update mod")
        self.screenshot("update-available")

        page.click_main()
        s, _ = page.wait_for("the launch after updating", lambda s: s["notice"] == LAUNCH_INTO_LOBBY, timeout=30)
        s, _ = page.wait_for("the mod shown up to date", lambda s: s["main"]["text"] == "Play")
        self.assertEqual(s["rows"][1]["detail"], "Installed 1.5.0 \u00b7 Server uses 1.5.0")

        # The old release is replaced as a whole: its helper is gone, nothing is left aside.
        installed = plugin_tree(self.world.game_dir)
        expected = plugin_tree(new_folder)
        expected[os.path.join("Cryptlink", "hollowmere-version.txt")] = hashlib.sha256(b"1.5.0\n").hexdigest()
        installed_mod = {k: v for k, v in installed.items() if k.split(os.sep)[0] in ("Cryptlink", "HollowmereFixes")}
        self.assertEqual(installed_mod, expected)
        leftovers = [name for name in os.listdir(self.world.game_dir) if name.startswith(".hollowmere")]
        leftovers += [k for k in installed if ".hollowmere-old" in k]
        self.assertEqual(leftovers, [])
        self.assertEqual(len(self.world.opened_links()), 1)
        print("\n    update seen %.1f s after publishing (refresh every %.1f s)" % (seen_after, LATEST_MS / 1000),
              file=sys.stderr)

    def test_4_broken_plugin_moved_then_uninstall_removes_only_the_mod(self):
        page = self.open_app()
        s = self.wait_ready()
        self.assertEqual(len(s["alerts"]), 1)
        self.assertEqual(s["alerts"][0]["button"], {"text": "Move it to BepInEx\\disabled", "disabled": False})
        self.screenshot("broken-plugin")
        broken = self.world.game_path("BepInEx", "plugins", BROKEN_PLUGIN)
        broken_digest = sha256_file(broken)

        page.click_button("Move it to BepInEx\\disabled")
        s, _ = page.wait_for("the move's notice", lambda s: s["noticeTone"] is not None and not s["alerts"])
        self.assertEqual(s["noticeTone"], "ok", s["notice"])
        self.assertTrue(s["notice"].startswith("Moved to "), s["notice"])
        self.assertTrue(s["notice"].endswith(". Move it back to BepInEx\\plugins to undo."), s["notice"])
        self.assertIn(os.path.join("BepInEx", "disabled", BROKEN_PLUGIN), s["notice"])
        self.assertFalse(os.path.exists(broken))
        self.assertEqual(sha256_file(self.world.game_path("BepInEx", "disabled", BROKEN_PLUGIN)), broken_digest)
        self.assertIn(OTHER_PLUGIN, s["others"])

        page.click_button("Install mod")
        page.wait_for("the install to finish",
                      lambda s: s["notice"] == "Co-op mod 1.4.0 installed."
                      and s["uninstall"] == {"text": "Uninstall", "disabled": False}, timeout=30)
        before = tree_snapshot(self.world.game_dir)

        page.click_button("Uninstall")
        s, _ = page.wait_for("the uninstall notice",
                             lambda s: s["notice"] == "Co-op mod removed. Your saves were not touched.")
        self.assertEqual(s["noticeTone"], "ok")
        s, _ = page.wait_for("the mod shown missing", lambda s: s["rows"][1]["title"] == "Co-op mod not installed")
        self.assertEqual(s["main"]["text"], "Install & play")
        self.assertIsNone(s["uninstall"])
        self.screenshot("uninstalled")

        after = tree_snapshot(self.world.game_dir)
        plugins = os.path.join("BepInEx", "plugins")
        mod_dirs = (os.path.join(plugins, "Cryptlink"), os.path.join(plugins, "HollowmereFixes"))
        expected = {k: v for k, v in before.items()
                    if k not in mod_dirs and not k.startswith(tuple(d + os.sep for d in mod_dirs))}
        self.assertTrue(any(k.startswith(mod_dirs[0]) for k in before), "the mod was installed first")
        self.assertEqual(after, expected)

    def test_5_service_down_shows_offline_and_play_uses_the_plain_link(self):
        page = self.open_app()
        self.wait_ready()
        page.click_button("Install mod")
        page.wait_for("the install to finish",
                      lambda s: s["notice"] == "Co-op mod 1.4.0 installed." and s["main"]["text"] == "Play",
                      timeout=30)

        Run.service.set_offline(True)
        s, _ = page.wait_for("the offline panel", lambda s: s["headline"] == "Server offline",
                             timeout=STATUS_MS / 1000 * 5 + 10)
        self.assertEqual(s["serverLine"], "Can\u2019t reach %s right now." % HOST)
        s, _ = page.wait_for("the mod row's can't-reach note",
                             lambda s: s["rows"][1]["title"] == "Co-op mod installed",
                             timeout=LATEST_MS / 1000 * 3 + 10)
        self.assertEqual(s["rows"][1]["detail"], "Installed 1.4.0 \u00b7 can\u2019t reach %s" % HOST)
        self.assertEqual(s["main"], {"text": "Play", "disabled": False})
        self.screenshot("offline")

        page.click_main()
        s, _ = page.wait_for("the launch notice", lambda s: s["notice"] == LAUNCH_AT_MENU, timeout=40)
        self.assertEqual(s["noticeTone"], "warn")
        self.assert_links([["steam://rungameid/%d" % APP_ID]])
        self.screenshot("offline-launched")

        # The service answering but saying offline reads differently.
        Run.service.set_offline(False)
        Run.service.set_status({"online": False, "names": []})
        s, _ = page.wait_for("the restarting line", lambda s: s["serverLine"] ==
                             "Restarting or down. It usually comes back within a few minutes.",
                             timeout=STATUS_MS / 1000 * 5 + 10)
        self.assertEqual(s["headline"], "Server offline")

    def test_6_running_game_disables_the_main_button(self):
        page = self.open_app()
        self.wait_ready()
        self.fake_game = FakeGame()
        s, _ = page.wait_for("the running state", lambda s: s["main"]["text"] == "Game is running",
                             timeout=STATUS_MS / 1000 * 5)
        self.assertTrue(s["main"]["disabled"])
        self.assertTrue(s["modButton"]["disabled"])
        self.assertTrue(all(a["button"]["disabled"] for a in s["alerts"]))
        self.screenshot("game-running")

        # A click on the disabled button does nothing.
        try:
            page.click_main()
        except Exception:
            pass  # WebDriver may refuse to click a disabled button; either way nothing launches
        time.sleep(1)
        self.assert_links([])

        self.fake_game.stop()
        page.wait_for("the button back after the game ended",
                      lambda s: s["main"] == {"text": "Install & play", "disabled": False},
                      timeout=STATUS_MS / 1000 * 5)

    def test_7_self_update_from_the_footer(self):
        # The swap happens in a copy, never in the build tree.
        app_dir = os.path.join(self.root, "app")
        os.makedirs(app_dir)
        app = os.path.join(app_dir, "hollowmere-companion")
        shutil.copy2(Run.app, app)
        old_digest = sha256_file(app)

        new_build, started_record = self.new_build, self.new_build_record

        page = self.open_app(app)
        self.wait_ready()
        s, _ = page.wait_for("the footer's update button",
                             lambda s: s["update"] == {"text": "Update to " + NEW_APP_VERSION, "disabled": False})
        self.screenshot("app-update-available")
        old_pid = processes.find_descendant(self.driver.process.pid, app)
        self.assertIsNotNone(old_pid, "the app's process is a child of WebKitWebDriver")

        page.click_button("Update to " + NEW_APP_VERSION)
        deadline = time.monotonic() + 30
        while not os.path.exists(started_record) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(started_record), "the new build did not start")
        with open(started_record) as f:
            new_pid, new_argv0, new_argc = f.read().split("\n")[:3]
        self.assertEqual(new_argv0, app)
        self.assertEqual(new_argc, "0")
        self.assertTrue(processes.wait_gone(old_pid, 10), "the old app is still running")
        self.assertTrue(processes.is_alive(int(new_pid)))

        self.assertEqual(sha256_file(app), sha256_file(new_build))
        self.assertEqual(sha256_file(app + ".old"), old_digest)
        self.assertTrue(os.access(app, os.X_OK))
        self.assertEqual(sorted(os.listdir(app_dir)), ["hollowmere-companion", "hollowmere-companion.old"])
        # The app is gone, so is its session.
        self.session.open = False

    def install_for_user(self):
        """The app installed into the sandbox home's ~/.local as README says;
        its bin folder and the installed program."""
        if not Run.build_dir:
            self.skipTest("the app is not in a build folder to install from")
        prefix = os.path.join(self.world.home, ".local")
        with user_install.kept_manifest(Run.build_dir):
            code, out = user_install.install(Run.build_dir, prefix)
        self.assertEqual(code, 0, out)
        bin_dir = os.path.join(prefix, "bin")
        return bin_dir, os.path.join(bin_dir, "hollowmere-companion")

    def open_about_with_the_update_offered(self, binary):
        page = self.open_app(binary)
        self.wait_ready()
        page.wait_for("the newer build offered",
                      lambda s: s["update"] == {"text": "Update to " + NEW_APP_VERSION, "disabled": False})
        page.click_button("?")
        page.wait_for("the About panel's install button",
                      lambda _: self.session.find_button("Install v" + NEW_APP_VERSION))
        return page

    def test_8_a_copy_installed_for_the_user_updates_itself_from_the_about_panel(self):
        bin_dir, app = self.install_for_user()
        installed_digest = sha256_file(app)

        page = self.open_about_with_the_update_offered(app)
        self.screenshot("about-update-available")
        old_pid = processes.find_descendant(self.driver.process.pid, app)
        page.click_button("Install v" + NEW_APP_VERSION)

        deadline = time.monotonic() + 30
        while not os.path.exists(self.new_build_record) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(os.path.exists(self.new_build_record), "the new build did not start")
        with open(self.new_build_record) as f:
            self.assertEqual(f.read().split("\n")[1], app)
        self.assertTrue(processes.wait_gone(old_pid, 10), "the old app is still running")
        self.assertEqual(sha256_file(app), sha256_file(self.new_build))
        self.assertEqual(sha256_file(app + ".old"), installed_digest)
        self.assertEqual(sorted(os.listdir(bin_dir)), ["hollowmere-companion", "hollowmere-companion.old"])
        self.session.open = False

    def test_9_a_copy_the_user_cannot_change_says_how_to_update_it(self):
        bin_dir, app = self.install_for_user()
        before = tree_snapshot(bin_dir)
        # As a package manager's install on a read-only system: the app runs
        # in a mount namespace of its own where its folder is read-only.
        unshare = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            unshare[1:1] = ["--user", "--map-root-user"]
        wrapper = os.path.join(self.root, "read-only-install")
        write(wrapper, "#!/bin/sh\nexec %s sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind "
              "\"$0\" && exec \"$@\"' %s %s \"$@\"\n"
              % (" ".join(unshare), shlex.quote(bin_dir), shlex.quote(app)))
        os.chmod(wrapper, stat.S_IRWXU)

        page = self.open_about_with_the_update_offered(wrapper)
        Run.service.order("/requests/clear")
        page.click_button("Install v" + NEW_APP_VERSION)
        status = "document.querySelector('.about .status').textContent"
        deadline = time.monotonic() + 20
        while not self.session.script("return " + status + ";") and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.session.script("return " + status + ";"),
                         "Update failed: replacing %s (the companion was installed for all users; update it "
                         "the way it was installed): Read-only file system (os error 30)" % app)
        self.screenshot("installed-for-all-users")
        # The button offers the update again; nothing was downloaded or changed.
        self.assertIsNotNone(self.session.find_button("Install v" + NEW_APP_VERSION))
        documents = {"/api/status", "/download/latest.json", "/download/companion/linux/latest.json"}
        self.assertLessEqual({r["path"] for r in Run.service.requests()}, documents)
        self.assertEqual(tree_snapshot(bin_dir), before)
        self.assertFalse(os.path.exists(self.new_build_record))


class LastGameJourney(JourneyBase):
    """A player back from the game: BepInEx's log says whether the co-op mod
    loaded, and a report for support goes to the clipboard."""

    def write_log(self, lines):
        """BepInEx's log as the game leaves it, CRLF as on Windows."""
        write(self.world.game_path("BepInEx", "LogOutput.log"), "".join(line + "\r\n" for line in lines))

    def test_11_after_playing_the_log_tells_whether_the_mod_loaded_and_a_report_is_copied(self):
        page = self.open_app()
        self.wait_ready()
        page.click_main()
        s, _ = page.wait_for("the launch notice", lambda s: s["notice"] == LAUNCH_INTO_LOBBY, timeout=30)
        self.assertEqual([r["title"] for r in s["rows"]], [
            "BepInEx ready", "Co-op mod up to date", "Same game version as the server"])

        # The game started with BepInEx; a path of the player's home shows in one of its errors.
        wine_home = "Z:" + self.world.home.replace("/", "\\")
        lobby_error = ("[Error  : Cryptlink] Could not save the lobby cache to %s\\AppData\\LocalLow\\lobby.json"
                       % wine_home)
        self.write_log([
            "[Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2 (31/01/2025 18:04:05)",
            "[Message:   BepInEx] Chainloader started",
            "[Info   :   BepInEx] 3 plugins to load",
            "[Info   :   BepInEx] Loading [Cryptlink 1.4.0]",
            "[Info   :   BepInEx] Loading [HollowmereFixes 1.4.0]",
            "[Info   :   BepInEx] Loading [BetterFences 2.1.0]",
            "[Message:   BepInEx] Chainloader startup complete",
            lobby_error,
        ])
        s, _ = page.wait_for("the last game's row", lambda s: len(s["rows"]) == 4,
                             timeout=STATUS_MS / 1000 * 5)
        row = s["rows"][2]
        self.assertEqual((row["title"], row["dot"]), ("Last game: co-op mod loaded", "ok"))
        self.assertEqual(row["control"], "Copy report for support")
        self.screenshot("last-game-loaded")

        page.click_button("Copy report for support")
        page.wait_for("the report copied", lambda s: s["rows"][2]["control"] == "Copied")
        # Another program reads the clipboard while the app holds it.
        pasted = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True, timeout=10,
                                check=True).stdout.decode()
        self.assertTrue(pasted.startswith("HOLLOWMERE Companion support report\nCompanion: v%s on Linux "
                                          % APP_VERSION), pasted)
        for line in ["Server: online, 3 of 6 on watch, game 1.0.2",
                     "Game folder: " + self.world.game_dir,
                     "Game build: %s, server %s (same)" % (GAME_BUILD_ID, GAME_BUILD_ID),
                     "Co-op mod: installed 1.4.0, latest 1.4.0",
                     "Other plug-ins: %s (known to break the game), BetterFences/%s" % (BROKEN_PLUGIN, OTHER_PLUGIN),
                     "  [Info   :   BepInEx] Loading [Cryptlink 1.4.0]",
                     "  [Error  : Cryptlink] Could not save the lobby cache to ~\\AppData\\LocalLow\\lobby.json"]:
            self.assertIn("\n" + line + "\n", pasted)
        self.assertNotIn(self.world.home, pasted)
        self.assertNotIn(wine_home, pasted)

        # The next start fails to load the mod: the row follows on the next refresh.
        failure = ("[Error  :   BepInEx] Could not load [Cryptlink 1.4.0] because it has missing dependencies: "
                   "com.hollowmere.net")
        self.write_log([
            "[Message:   BepInEx] BepInEx 5.4.23.2 - GraveyardKeeper2 (31/01/2025 19:10:00)",
            "[Info   :   BepInEx] Loading [HollowmereFixes 1.4.0]",
            failure,
            "[Message:   BepInEx] Chainloader startup complete",
        ])
        s, _ = page.wait_for("the failed start's row",
                             lambda s: s["rows"][2]["title"] == "Last game: Cryptlink didn't load",
                             timeout=STATUS_MS / 1000 * 5)
        self.assertEqual(s["rows"][2]["dot"], "bad")
        # The first error without its level and source, with the details.
        self.assertEqual(s["rows"][2]["detail"],
            "Could not load [Cryptlink 1.4.0] because it has missing dependencies: com.hollowmere.net")
        self.screenshot("last-game-failed")


class ProtonJourney(JourneyBase):
    """The same player on Linux, before Proton was told to load BepInEx."""
    winhttp_override = False

    def test_10_fix_for_proton_turns_the_loader_green_and_play_works(self):
        page = self.open_app()
        s, _ = page.wait_for("the loader row blaming Proton",
                             lambda s: s["rows"][0]["title"] == "Proton won\u2019t load BepInEx", timeout=45)
        self.assertEqual(s["rows"][0]["dot"], "bad")
        self.assertEqual(s["rows"][0]["detail"], "Wine uses its own winhttp.dll, so the co-op mod wouldn\u2019t start.")
        self.assertEqual(s["rows"][0]["control"], "Fix for Proton")
        self.assertEqual(s["main"], {"text": "Install & play", "disabled": True})
        self.assertTrue(s["modButton"]["disabled"])
        self.screenshot("proton-missing")
        user_reg = os.path.join(self.world.prefix, "user.reg")
        with open(user_reg, "rb") as f:
            original = f.read()

        page.click_button("Fix for Proton")
        s, _ = page.wait_for("the loader row turned green", lambda s: s["rows"][0]["title"] == "BepInEx ready")
        self.assertEqual(s["rows"][0]["dot"], "ok")
        page.wait_for("the fix's notice", lambda s: s["notice"] == "Proton now loads BepInEx with the game.")
        s, _ = page.wait_for("Play offered", lambda s: s["main"] == {"text": "Install & play", "disabled": False})
        self.screenshot("proton-fixed")

        # On disk: one line more in the prefix's registry, the original kept beside it.
        line = b'"winhttp"="native,builtin"\n'
        with open(user_reg, "rb") as f:
            fixed = f.read()
        self.assertEqual(fixed.replace(line, b"", 1), original)
        self.assertIn(b'"d3d9"="native"\n' + line, fixed)
        with open(user_reg + ".hollowmere-backup", "rb") as f:
            self.assertEqual(f.read(), original)

        page.click_main()
        s, _ = page.wait_for("the launch notice", lambda s: s["notice"] == LAUNCH_INTO_LOBBY, timeout=30)
        self.assertEqual(s["rows"][1]["title"], "Co-op mod up to date")
        self.assert_links([["steam://run/%d//+connect_lobby %s/" % (APP_ID, LOBBY)]])


class RecoveryJourney(JourneyBase):
    """The process that draws the page dies (a crash, memory, the player
    ending it): the window loads the page again while the core's work goes
    on, and stops trying when it keeps dying."""

    WEB_PROCESS = "WebKitWebProcess"

    def setUp(self):
        super().setUp()
        self.app = None
        self.window = None  # the X id of the app's window, once found

    def tearDown(self):
        # Ended and waited for here; the base class ends whatever it left.
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        super().tearDown()

    def app_pid(self):
        return self.app.pid

    def web_processes(self):
        return [pid for pid in processes.descendants(self.app_pid())
                if processes.is_alive(pid)
                and os.path.basename((processes.command_line(pid) or [""])[0]) == self.WEB_PROCESS]

    def kill_the_page(self):
        """Ends the page's web process by its id, as a crash or the task
        manager would; gives the time it was killed."""
        pids = self.web_processes()
        self.assertTrue(pids, "the page has no web process")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        killed = time.monotonic()
        for pid in pids:
            processes.wait_gone(pid, 10)
        return killed

    PAGE_START = "/download/companion/linux/latest.json"

    def page_starts(self):
        """How often a page started: each start asks the service once for
        the companion's release, which nothing else asks."""
        return sum(1 for r in Run.service.requests() if r["path"] == self.PAGE_START)

    def wait_page_back(self, killed, starts_before, what):
        """Waits for the page to start again and ask the core its commands
        (WebKitWebDriver ends its session with the page's process, so the
        page is watched from the service's side); the seconds from the kill."""
        deadline = killed + 45
        while self.page_starts() <= starts_before:
            if time.monotonic() > deadline:
                self.fail_waiting("the page did not come back %s" % what, self.window)
            time.sleep(0.02)
        return time.monotonic() - killed

    def root_screenshot(self, name):
        path = os.path.join(Run.out, "%s-%s.png" % (self.journey_name(), name))
        subprocess.run(["import", "-window", "root", path], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_app_alone(self):
        """The app without WebDriver: WebKitWebDriver ends its session, and
        the app with it, when the page's process dies."""
        env = self.world.env(os.environ, Run.service.ca, STATUS_MS, LATEST_MS)
        self.app = subprocess.Popen([Run.app], env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 45
        while self.page_starts() == 0 or not self.web_processes():
            if time.monotonic() > deadline:
                self.fail_waiting("the page never started")
            time.sleep(0.05)

    # --- the window as X shows it, without WebDriver ---------------------------

    def app_window(self):
        """The X id of this app's own window. --all: xdotool matches any one
        of its conditions without it, and a window of the same name may
        still be there from an app that is closing."""
        deadline = time.monotonic() + 45
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.app.pid),
                                    "--name", "^HOLLOWMERE Companion$"],
                                   capture_output=True, text=True).stdout.split()
            if found:
                self.window = found[0]
                return self.window
            time.sleep(0.1)
        self.fail_waiting("the app's window was not found")

    def click(self, window, point):
        subprocess.run(["xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def window_pixels(self, window):
        """The window's pixels as rows of RGB bytes, or None while X cannot
        give them."""
        shot = subprocess.run(["import", "-window", window, "-depth", "8", "ppm:-"], capture_output=True)
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", shot.stdout)
        if shot.returncode != 0 or not header:
            return None
        width, height = int(header.group(1)), int(header.group(2))
        pixels = shot.stdout[header.end():]
        return [pixels[y * width * 3:(y + 1) * width * 3] for y in range(height)]

    # The page's own heading (the emblem and the name), which holds still:
    # what is on screen there is the page or nothing.
    HEADING = (slice(16, 84), slice(20 * 3, 300 * 3))

    def heading(self, window):
        rows = self.window_pixels(window)
        if not rows or len(rows) < self.HEADING[0].stop:
            return None
        return b"".join(row[self.HEADING[1]] for row in rows[self.HEADING[0]])

    @staticmethod
    def unlike(a, b):
        """The share of pixels that differ between two pictures of the heading."""
        pixels = len(a) // 3
        return sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3]) / pixels

    def wait_heading_drawn(self, window):
        """The heading as the page draws it, once it holds still over three
        pictures (a web font may come in after the first paint)."""
        deadline = time.monotonic() + 45
        seen = []
        while time.monotonic() < deadline:
            now = self.heading(window)
            seen = (seen + [now])[-3:] if now and len(set(now)) > 16 else []
            if len(seen) == 3 and all(self.unlike(seen[0], other) < 0.005 for other in seen[1:]):
                return now
            time.sleep(0.2)
        self.fail_waiting("the page's heading was never drawn", window)

    def wait_painted_again(self, window, drawn, killed, what):
        """After a kill: the heading goes (the dead process's picture is
        gone) and comes back as it was. The seconds from the kill to the
        first picture of the page again."""
        deadline = killed + 45
        went = False
        now = None
        while time.monotonic() < deadline:
            # A picture is taken in a few tenths of a second: the page was
            # there by its end, and is counted from its start.
            seen = time.monotonic()
            now = self.heading(window) or now
            if now is None:
                continue
            difference = self.unlike(drawn, now)
            if difference > 0.3:
                went = True
            elif went and difference < 0.02:
                return seen - killed
            time.sleep(0.02)
        name = "%s-%s" % (self.journey_name(), what.replace(" ", "-"))
        for label, picture in (("before", drawn), ("last", now)):
            if picture:
                with open(os.path.join(Run.out, "%s-heading-%s.ppm" % (name, label)), "wb") as f:
                    f.write(b"P6 %d %d 255\n" % (self.HEADING[1].stop // 3 - self.HEADING[1].start // 3,
                                                  self.HEADING[0].stop - self.HEADING[0].start) + picture)
        self.fail_waiting("the page was not painted again %s (its picture %s)"
                          % (what, "went but never came back" if went else "never went"), window)

    def test_11_the_page_comes_back_each_time_its_process_is_killed(self):
        self.start_app_alone()
        window = self.app_window()
        drawn = self.wait_heading_drawn(window)
        started, painted = [], []
        for n in (1, 2):
            starts = self.page_starts()
            killed = self.kill_the_page()
            painted.append(self.wait_painted_again(window, drawn, killed, "after kill %d" % n))
            started.append(self.wait_page_back(killed, starts, "after kill %d" % n))
            self.assertTrue(self.web_processes(), "no page after kill %d" % n)
            # The next kill only once the page is whole again.
            drawn = self.wait_heading_drawn(window)
        self.root_screenshot("back-after-two-kills")
        self.assertIsNone(self.app.poll(), "the app ended")
        Run.recovery_seconds += painted
        print("\n    page painted again %s s after its web process was killed (asking the core again after %s s);"
              " load average %.1f"
              % (" s and ".join("%.2f" % t for t in painted), " s and ".join("%.2f" % t for t in started),
                 os.getloadavg()[0]),
              file=sys.stderr)

    def test_12_three_deaths_within_a_minute_stop_the_reloading(self):
        self.start_app_alone()
        for n in (1, 2):
            starts = self.page_starts()
            killed = self.kill_the_page()
            self.wait_page_back(killed, starts, "after kill %d" % n)
        starts = self.page_starts()
        self.kill_the_page()
        # No reload loop: no new web process comes up, and the app stays.
        deadline = time.monotonic() + 4
        while time.monotonic() < deadline:
            self.assertEqual(self.web_processes(), [], "the page was loaded again after the third death")
            time.sleep(0.1)
        self.assertEqual(self.page_starts(), starts)
        self.assertIsNone(self.app.poll(), "the app ended")
        self.root_screenshot("gave-up")

    def main_button_place(self):
        """Where the page puts its main button, read through WebDriver in a
        start of its own; the window's size is fixed, so is the place."""
        self.open_app()
        self.wait_ready()
        place = self.session.script(
            "const r = document.querySelector('main > button').getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
        self.session.close()
        self.driver.close()
        self.session = self.driver = self.page = None
        return place

    def requests_for(self, path):
        return sum(1 for r in Run.service.requests() if r["path"] == path)

    def test_13_killed_during_an_install_the_page_comes_back_and_shows_it_installed(self):
        # Half a megabyte at 64 KiB/s: an install of about eight seconds.
        with open(os.path.join(self.release_folder, "BepInEx", "plugins", "Cryptlink", "CryptlinkAssets.bin"),
                  "wb") as f:
            f.write(os.urandom(512 * 1024))
        self.release = Run.service.publish_mod("1.4.0", self.release_folder)
        archive = self.release["file"]
        main_button = self.main_button_place()
        Run.service.order("/requests/clear")
        Run.service.set_bandwidth(archive, 64 * 1024)

        self.start_app_alone()
        window = self.app_window()
        self.wait_heading_drawn(window)
        # "Install & play" answers once the page has read the game's state;
        # pressed until the download starts (a press while it runs does nothing).
        deadline = time.monotonic() + 45
        while self.requests_for(archive) == 0:
            if time.monotonic() > deadline:
                self.fail_waiting("pressing the main button did not start the install", window)
            self.click(window, main_button)
            pressed = time.monotonic()
            while self.requests_for(archive) == 0 and time.monotonic() - pressed < 2:
                time.sleep(0.05)
        time.sleep(1)  # well into the download, which takes about eight

        version_file = self.world.game_path("BepInEx", "plugins", "Cryptlink", "hollowmere-version.txt")
        starts = self.page_starts()
        killed = self.kill_the_page()
        self.assertFalse(os.path.exists(version_file), "the install was over before the kill")
        self.wait_page_back(killed, starts, "during the install")

        # The install goes on without its page and finishes.
        deadline = time.monotonic() + 60
        while not os.path.exists(version_file):
            if time.monotonic() > deadline:
                self.fail_waiting("the install did not finish after the page came back", window)
            time.sleep(0.1)
        with open(version_file) as f:
            self.assertEqual(f.read().strip(), "1.4.0")
        installed = plugin_tree(self.world.game_dir)
        for rel, digest in plugin_tree(self.release_folder).items():
            self.assertEqual(installed.get(rel), digest, rel)
        self.assertIsNone(self.app.poll(), "the app ended")

        # The new page reads the game's state again with each status refresh;
        # after two more it knows the mod is there.
        ticks = self.requests_for("/api/status")
        # A refresh a second when idle, but with every process of the page
        # starved on a busy machine one took ten seconds or more.
        deadline = time.monotonic() + 120
        while self.requests_for("/api/status") < ticks + 2:
            if time.monotonic() > deadline:
                self.fail_waiting("the page stopped refreshing", window)
            time.sleep(0.1)
        self.root_screenshot("installed-after-the-kill")
        # So the main button plays: straight into the lobby, nothing downloaded again.
        self.click(window, main_button)
        deadline = time.monotonic() + 30
        while not self.world.opened_links():
            if time.monotonic() > deadline:
                self.fail_waiting("the main button did not play after the install", window)
            time.sleep(0.1)
        self.assert_links([["steam://run/%d//+connect_lobby %s/" % (APP_ID, LOBBY)]])
        self.assertEqual(self.requests_for(archive), 1, "the mod was downloaded again")


def stop_on_signal(*_):
    # unittest swallows SystemExit inside a test but passes this one on.
    raise KeyboardInterrupt


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--out", required=True)
    args, rest = parser.parse_known_args()
    Run.app = os.path.abspath(args.app)
    Run.out = os.path.abspath(args.out)
    if os.path.exists(os.path.join(os.path.dirname(Run.app), "cmake_install.cmake")):
        Run.build_dir = os.path.dirname(Run.app)
    if not os.access(Run.app, os.X_OK):
        print("e2e: no app at %s (build the dev preset first)" % Run.app, file=sys.stderr)
        return 2
    shutil.rmtree(Run.out, ignore_errors=True)
    os.makedirs(Run.out)

    processes.become_subreaper()
    # A time limit or Ctrl-C still runs the clean-up below.
    signal.signal(signal.SIGTERM, stop_on_signal)
    Run.scratch = tempfile.mkdtemp(prefix="hollowmere-e2e-")
    began = time.monotonic()
    display = None
    try:
        display = VirtualDisplay(os.path.join(Run.out, "xvfb.log"))
        os.environ["DISPLAY"] = display.name
        Run.lasting_pids.append(display.process.pid)
        os.environ.pop("WAYLAND_DISPLAY", None)
        try:
            Run.service = DevService(SERVICE_PORT, os.path.join(Run.scratch, "service"),
                                     os.path.join(Run.out, "dev-service.log"))
        except PortTaken as e:
            print("e2e: %s" % e, file=sys.stderr)
            return 1
        Run.lasting_pids.append(Run.service.process.pid)
        program = unittest.main(module="__main__", argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
        ok = program.result.wasSuccessful()
    finally:
        if Run.service:
            Run.service.stop()
        if display:
            display.stop()
        left = processes.end_all_descendants()
        try:
            shutil.rmtree(Run.scratch)
            kept = None
        except OSError as e:
            kept = e
    if Run.recovery_seconds:
        print("\npage painted again after its web process was killed: median %.2f s of %d (%s); "
              "load average %.1f at the end"
              % (statistics.median(Run.recovery_seconds), len(Run.recovery_seconds),
                 ", ".join("%.2f" % t for t in Run.recovery_seconds), os.getloadavg()[0]),
              file=sys.stderr)
    print("\njourney durations:", file=sys.stderr)
    for name, seconds in Run.durations:
        print("  %-70s %6.1f s" % (name, seconds), file=sys.stderr)
    print("  %-70s %6.1f s" % ("whole run", time.monotonic() - began), file=sys.stderr)
    print("screenshots and logs: %s" % Run.out, file=sys.stderr)
    if left:
        print("e2e: processes still alive after clean-up: %s" % left, file=sys.stderr)
        return 1
    if kept:
        print("e2e: could not remove the run's scratch folder: %s" % kept, file=sys.stderr)
        return 1
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
