#!/usr/bin/env python3
"""HollowmereCompanion-Setup-<version>.exe under Wine, in silent mode (/S):
installing, updating over an older version and over a running companion,
the self-update of the installed copy against the local dev service (also
the window's, against the stand-in WebView2 runtime, on the dev build's
port 47801), the WebView2 Runtime check, and the uninstaller. Everything
happens in a private Wine prefix made for this run (with its own home
folder) and removed after.

    python3 tests/win32/installer/installer_test.py [--build-dir build/windows] [unittest args]
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
from service_control import DevService  # noqa: E402

NSIS_SCRIPT = REPO / "windows" / "installer" / "HollowmereCompanion.nsi"
PRODUCT = "HOLLOWMERE Companion"
ENTRY_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + PRODUCT
RUNTIME_GUID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_MACHINE_KEY = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + RUNTIME_GUID
RUNTIME_USER_KEY = "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\" + RUNTIME_GUID
INSTALLED_FILES = ("HollowmereCompanion.exe", "WebView2Loader.dll", "uninstall.exe", "HollowmereCompanion-install.log")

# Set from the build folder's cache in main().
BUILD = None
VERSION = None
APP_ID = None
PUBLISHER = None


class Wine:
    """A private Wine prefix with a persistent server, Wine's null display
    driver (message boxes wait unseen) and no menu entries on the host."""

    def __init__(self, root):
        self.prefix = root / "prefix"
        home = root / "home"
        home.mkdir(parents=True)
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEARCH="win64", WINEDEBUG="-all",
                        HOME=str(home), WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env.pop("DISPLAY", None)
        self.loader = shutil.which("wine64") or "/usr/lib/wine/wine64"
        self.server = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        self.user = os.environ.get("USER") or "root"

    def boot(self):
        self.prefix.mkdir()
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        subprocess.run([self.server, "-p", "600"], check=True, **quiet)
        subprocess.run([self.loader, "wineboot", "--init"], check=True, **quiet)
        subprocess.run([self.loader, "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics",
                        "/d", "null", "/f"], check=True, **quiet)
        # The services wineboot started keep the old driver: start again.
        subprocess.run([self.server, "-k"], **quiet)
        subprocess.run([self.server, "-w"], **quiet)
        subprocess.run([self.server, "-p", "600"], check=True, **quiet)
        subprocess.run([self.loader, "wineboot"], check=True, **quiet)

    def stop(self):
        subprocess.run([self.server, "-k"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, *args, env=None, timeout=180):
        return subprocess.run([self.loader, *args], env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)

    def shell(self, command_line):
        """Runs a Windows command line exactly as written, as Windows runs an
        entry's uninstall line: NSIS wants "/D=" and "_?=" unquoted, spaces
        and all, which no argument list gives. cmd expands the variable
        before it parses the line, waits, and passes on the exit code."""
        return self.run("cmd", "/c", "%HM_COMMAND_LINE%", env={"HM_COMMAND_LINE": command_line})

    def start(self, program):
        """Starts a program by its Unix path, without standard streams (as
        the Start menu does), and does not wait for it."""
        subprocess.run([self.loader, "start", "/unix", str(program)], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=60)

    def is_running(self, program_name):
        """Whether a process of this prefix runs the program (Wine shows a
        process's Windows command line as its Unix one)."""
        ours = b"WINEPREFIX=" + str(self.prefix).encode() + b"\0"
        for proc in Path("/proc").iterdir():
            try:
                command = (proc / "cmdline").read_bytes()
                if program_name.encode() in command and ours in (proc / "environ").read_bytes():
                    return True
            except OSError:
                continue
        return False

    def unix(self, windows_path):
        drive, rest = windows_path[0].lower(), windows_path[3:].replace("\\", "/")
        if drive == "c":
            return self.prefix / "drive_c" / rest
        if drive == "z":
            return Path("/" + rest)
        raise ValueError(windows_path)

    def profile(self, *parts):
        return "\\".join(["C:\\users", self.user, *parts])


def reg_query(wine, key):
    """The values of a key as `reg query` prints them (ASCII text only
    survives its output), or None when the key is absent."""
    result = wine.run("reg", "query", key)
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        fields = line.strip().split("    ")
        if len(fields) == 3 and fields[1].startswith("REG_"):
            name, kind, data = fields
            values[name] = int(data, 16) if kind == "REG_DWORD" else data
    return values


def reg_export(wine, key):
    """The string and number values of a key, exactly, through `reg export`."""
    target = wine.prefix / "drive_c" / "export.reg"
    target.unlink(missing_ok=True)
    result = wine.run("reg", "export", key, "C:\\export.reg", "/y")
    if result.returncode != 0:
        return None
    values = {}
    for line in target.read_bytes().decode("utf-16").splitlines():
        if not line.startswith('"'):
            continue
        name, data = line.split("=", 1)
        name = name[1:-1]
        if data.startswith("dword:"):
            values[name] = int(data[6:], 16)
        else:
            values[name] = data[1:-1].replace('\\"', '"').replace("\\\\", "\\")
    return values


def read_shortcut(path):
    """Target, working folder and icon of a .lnk file (the shell link format:
    header, optional item id list, link info with the local base path, then
    counted strings)."""
    data = path.read_bytes()
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    link = {}
    if flags & 0x2:  # HasLinkInfo
        size, header = struct.unpack_from("<II", data, offset)
        if header >= 0x24:
            unicode_offset = struct.unpack_from("<I", data, offset + 28)[0]
            start = offset + unicode_offset
            end = start
            while data[end:end + 2] != b"\0\0":
                end += 2
            link["target"] = data[start:end].decode("utf-16-le")
        else:
            start = offset + struct.unpack_from("<I", data, offset + 16)[0]
            # In the ANSI code page, which is Wine's Windows-1252 here.
            link["target"] = data[start:data.index(b"\0", start)].decode("cp1252", "replace")
        offset += size
    unicode = bool(flags & 0x80)
    for bit, name in ((0x4, "name"), (0x8, "relative_path"), (0x10, "working_dir"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, offset)[0]
            width = 2 if unicode else 1
            raw = data[offset + 2:offset + 2 + count * width]
            link[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            offset += 2 + count * width
    return link


def tree(folder):
    """Every file under a folder with its bytes, for before-and-after checks."""
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="hm-installer."))
        cls.wine = Wine(cls.work)
        cls.wine.boot()
        cls.setup = BUILD / ("HollowmereCompanion-Setup-%s.exe" % VERSION)
        cls.app = BUILD / "HollowmereCompanion.exe"
        cls.loader = BUILD / "WebView2Loader.dll"
        # The installers are run from C:, as a player runs a download.
        shutil.copy(cls.setup, cls.wine.prefix / "drive_c" / "setup.exe")
        cls.make_older_installer()

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def makensis(cls, version, app, outfile, app_id=None):
        """Runs makensis on the installer's script as the build does."""
        icon = BUILD / "windows" / "HollowmereCompanion.ico"
        return subprocess.run(["makensis", "-V2", "-NOCD", "-DVERSION=" + version, "-DVERSION_QUAD=%s.0" % version,
                               "-DPUBLISHER=" + PUBLISHER, "-DAPP_ID=" + (APP_ID if app_id is None else app_id),
                               "-DAPP_EXE=%s" % app, "-DLOADER_DLL=%s" % cls.loader, "-DICON=%s" % icon,
                               "-DOUTFILE=%s" % outfile, str(NSIS_SCRIPT)],
                              capture_output=True, text=True)

    @classmethod
    def make_older_installer(cls):
        """Version 1.0.2 of the same installer. Its exe is the real one with
        bytes appended (Windows ignores data after the image), so it runs as
        the companion does but is told apart from the new build; its version
        block is the new build's."""
        older = cls.work / "older"
        older.mkdir()
        cls.older_app = (older / "HollowmereCompanion.exe")
        cls.older_app.write_bytes(cls.app.read_bytes() + b"\0the 1.0.2 build")
        made = cls.makensis("1.0.2", cls.older_app, cls.wine.prefix / "drive_c" / "setup-1.0.2.exe")
        assert made.returncode == 0, made.stdout + made.stderr

    # ---- per-test state ------------------------------------------------------

    def setUp(self):
        self.default_dir = self.wine.profile("AppData", "Local", "Programs", PRODUCT)
        self.start_menu_link = self.wine.unix(self.wine.profile(
            "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", PRODUCT + ".lnk"))
        self.desktop_link = self.wine.unix(self.wine.profile("Desktop", PRODUCT + ".lnk"))
        self.settings = self.wine.unix(self.wine.profile("AppData", "Roaming", APP_ID, "settings.json"))
        self.webview_data = self.wine.unix(self.wine.profile("AppData", "Local", APP_ID))
        self.addCleanup(self.forget_everything)

    def forget_everything(self):
        """Back to a prefix where nothing was installed."""
        self.wine.run("taskkill", "/F", "/IM", "HollowmereCompanion.exe")
        for key in (ENTRY_KEY, RUNTIME_MACHINE_KEY, RUNTIME_USER_KEY):
            self.wine.run("reg", "delete", key, "/f")
        for path in (self.start_menu_link, self.desktop_link):
            path.unlink(missing_ok=True)
        for path in (self.wine.unix(self.default_dir), self.settings.parent, self.webview_data,
                     self.wine.unix("C:\\Games"), self.wine.unix(self.wine.profile("Мои игры"))):
            shutil.rmtree(path, ignore_errors=True)
        for part in self.wine.unix(self.wine.profile("Temp")).glob("HollowmereCompanion-*"):
            part.unlink()
        shutil.rmtree(self.wine.unix(self.wine.profile("Temp", "hollowmere-companion")), ignore_errors=True)

    def install(self, *options, setup="setup.exe", folder=None):
        line = " ".join(["C:\\" + setup, "/S", *options] + (["/D=" + folder] if folder else []))
        return self.wine.shell(line)

    def assert_installed(self, folder, result):
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(sorted(p.name for p in self.wine.unix(folder).iterdir()), sorted(INSTALLED_FILES))

    def uninstall_in_place(self, folder, *options, uninstaller=None):
        """The uninstaller run with NSIS's _?= so that it works in place and
        the caller waits for it."""
        exe = uninstaller or folder + "\\uninstall.exe"
        return self.wine.shell(" ".join(['"%s"' % exe, "/S", *options, "_?=" + folder]))

    def wait_until(self, condition, what, limit=60):
        deadline = time.monotonic() + limit
        while not condition():
            if time.monotonic() > deadline:
                self.fail("still not so after %d s: %s" % (limit, what))
            time.sleep(0.5)

    def write_settings(self, game_dir):
        self.settings.parent.mkdir(parents=True, exist_ok=True)
        self.settings.write_text('{\n  "game_dir": "%s"\n}\n' % game_dir.replace("\\", "\\\\"))
        return self.settings.read_bytes()

    # ---- install -------------------------------------------------------------

    def test_install_places_the_files_shortcuts_and_entry(self):
        result = self.install("/DESKTOPSHORTCUT")
        self.assert_installed(self.default_dir, result)
        folder = self.wine.unix(self.default_dir)
        self.assertEqual((folder / "HollowmereCompanion.exe").read_bytes(), self.app.read_bytes())
        self.assertEqual((folder / "WebView2Loader.dll").read_bytes(), self.loader.read_bytes())
        # The Windows tests' stand-in runtime never reaches a player.
        self.assertNotIn(b"HollowmereWebView2StandIn", (folder / "WebView2Loader.dll").read_bytes())

        exe = self.default_dir + "\\HollowmereCompanion.exe"
        for link in (self.start_menu_link, self.desktop_link):
            shortcut = read_shortcut(link)
            self.assertEqual(shortcut.get("target"), exe, link)
            self.assertEqual(shortcut.get("working_dir"), self.default_dir, link)
            self.assertEqual(shortcut.get("icon"), exe, link)

        sizes_kib = sum((folder / name).stat().st_size // 1024
                        for name in ("HollowmereCompanion.exe", "WebView2Loader.dll", "uninstall.exe"))
        uninstaller = '"%s\\uninstall.exe"' % self.default_dir
        self.assertEqual(reg_query(self.wine, ENTRY_KEY), {
            "DisplayName": PRODUCT,
            "DisplayVersion": VERSION,
            "DisplayIcon": exe + ",0",
            "Publisher": PUBLISHER,
            "InstallLocation": self.default_dir,
            "UninstallString": uninstaller,
            "QuietUninstallString": uninstaller + " /S",
            "EstimatedSize": sizes_kib,
            "NoModify": 1,
            "NoRepair": 1,
        })

    def test_a_folder_with_spaces_and_non_ascii_letters(self):
        folder = self.wine.profile("Мои игры", "Café tools", PRODUCT)
        self.assert_installed(folder, self.install(folder=folder))
        entry = reg_export(self.wine, ENTRY_KEY)
        self.assertEqual(entry["InstallLocation"], folder)
        self.assertEqual(entry["DisplayIcon"], folder + "\\HollowmereCompanion.exe,0")
        self.assertEqual(entry["QuietUninstallString"], '"%s\\uninstall.exe" /S' % folder)
        # Wine writes the shortcut's target in the ANSI code page only; its
        # Unicode strings name the folder and the program exactly.
        shortcut = read_shortcut(self.start_menu_link)
        self.assertEqual(shortcut["working_dir"], folder)
        self.assertEqual(shortcut["icon"], folder + "\\HollowmereCompanion.exe")

        # Windows runs the quiet uninstall line as it stands; the uninstaller
        # then works on from a copy of itself.
        result = self.wine.shell(entry["QuietUninstallString"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.wait_until(lambda: not self.wine.unix(folder).exists(), "the install folder is removed")
        self.wait_until(lambda: reg_query(self.wine, ENTRY_KEY) is None, "the entry is removed")
        self.assertFalse(self.start_menu_link.exists())
        # Only the folder that held the companion goes.
        self.assertTrue(self.wine.unix(self.wine.profile("Мои игры", "Café tools")).is_dir())

    def test_the_installer_carries_the_icon_and_a_version_block_of_its_own(self):
        work = self.work / "resources"
        work.mkdir(exist_ok=True)
        subprocess.run(["wrestool", "-x", "--type=14", "-o", str(work / "setup.ico"), str(self.setup)], check=True)
        listing = subprocess.run(["icotool", "-l", str(work / "setup.ico")], check=True, capture_output=True,
                                 text=True).stdout
        sizes = sorted(int(line.split("--width=")[1].split()[0]) for line in listing.splitlines())
        self.assertEqual(sizes, [16, 24, 32, 48, 64, 256], listing)

        block = subprocess.run(["wrestool", "-x", "--raw", "--type=16", str(self.setup)], check=True,
                               capture_output=True).stdout
        fixed = block.find(struct.pack("<I", 0xFEEF04BD))
        self.assertGreaterEqual(fixed, 0)
        major, minor, patch = (int(n) for n in VERSION.split("."))
        quad = (major << 16 | minor, patch << 16)
        self.assertEqual(struct.unpack_from("<IIII", block, fixed + 8), quad + quad)
        text = block.decode("utf-16-le", "replace")
        for key, value in (("ProductName", PRODUCT), ("FileDescription", PRODUCT + " Setup"),
                           ("FileVersion", VERSION + ".0"), ("ProductVersion", VERSION + ".0"),
                           ("CompanyName", PUBLISHER),
                           ("OriginalFilename", "HollowmereCompanion-Setup-%s.exe" % VERSION)):
            self.assertIn(key + "\0" + value + "\0", text.replace("\0\0", "\0"))

        manifest = subprocess.run(["wrestool", "-x", "--raw", "--type=24", str(self.setup)], check=True,
                                  capture_output=True).stdout.decode()
        self.assertIn('level="asInvoker"', manifest)

    def test_the_build_refuses_an_empty_application_id(self):
        # The uninstaller removes %LOCALAPPDATA%\<id>: with no id, all of it.
        made = self.makensis(VERSION, self.app, self.work / "no-id.exe", app_id="")
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("APP_ID (the application identifier) is empty", made.stdout + made.stderr)
        self.assertFalse((self.work / "no-id.exe").exists())

    # ---- updating --------------------------------------------------------------

    def test_installing_over_an_older_version_keeps_settings_and_updates_the_entry(self):
        custom = "C:\\Games\\" + PRODUCT
        self.assert_installed(custom, self.install("/DESKTOPSHORTCUT", setup="setup-1.0.2.exe", folder=custom))
        self.assertEqual(reg_query(self.wine, ENTRY_KEY)["DisplayVersion"], "1.0.2")
        settings = self.write_settings("C:\\Games\\Graveyard Keeper 2")

        # No folder given: the update goes where the older version is, and
        # keeps the desktop shortcut the player chose then.
        self.assert_installed(custom, self.install())
        folder = self.wine.unix(custom)
        self.assertEqual((folder / "HollowmereCompanion.exe").read_bytes(), self.app.read_bytes())
        self.assertFalse(self.wine.unix(self.default_dir).exists())
        entry = reg_query(self.wine, ENTRY_KEY)
        self.assertEqual(entry["DisplayVersion"], VERSION)
        self.assertEqual(entry["InstallLocation"], custom)
        self.assertEqual(self.settings.read_bytes(), settings)
        self.assertTrue(self.desktop_link.exists())

    def test_a_running_companion_is_never_replaced_or_removed(self):
        self.assert_installed(self.default_dir, self.install(setup="setup-1.0.2.exe"))
        folder = self.wine.unix(self.default_dir)
        before = tree(folder)
        # Started without an error stream, as from the Start menu: with no
        # WebView2 Runtime it waits in its message box, still running.
        self.wine.start(folder / "HollowmereCompanion.exe")
        self.wait_until(lambda: self.wine.is_running("HollowmereCompanion.exe"), "the companion runs")

        refused = self.install()
        self.assertEqual(refused.returncode, 2, refused.stdout + refused.stderr)
        self.assertEqual(tree(folder), before)
        self.assertEqual(reg_query(self.wine, ENTRY_KEY)["DisplayVersion"], "1.0.2")

        refused = self.uninstall_in_place(self.default_dir)
        self.assertEqual(refused.returncode, 2, refused.stdout + refused.stderr)
        self.assertEqual(tree(folder), before)
        self.assertIsNotNone(reg_query(self.wine, ENTRY_KEY))

        # Closed, it is replaced.
        self.wine.run("taskkill", "/F", "/IM", "HollowmereCompanion.exe")
        self.wait_until(lambda: not self.wine.is_running("HollowmereCompanion.exe"), "the companion has ended")
        self.assert_installed(self.default_dir, self.install())
        self.assertEqual((folder / "HollowmereCompanion.exe").read_bytes(), self.app.read_bytes())

    def test_an_older_installer_over_a_newer_copy_leaves_it_in_place(self):
        # The installed exe's version block is 1.0.3.0; the installer is 1.0.2.
        # Silent, nobody can be asked whether to go back: it stops.
        self.assert_installed(self.default_dir, self.install("/DESKTOPSHORTCUT"))
        folder = self.wine.unix(self.default_dir)
        before = tree(folder)
        refused = self.install(setup="setup-1.0.2.exe")
        self.assertEqual(refused.returncode, 3, refused.stdout + refused.stderr)
        self.assertEqual(tree(folder), before)
        self.assertEqual(reg_query(self.wine, ENTRY_KEY)["DisplayVersion"], VERSION)
        self.assertTrue(self.desktop_link.exists())

    def test_a_file_that_cannot_be_swapped_in_leaves_the_older_version_whole(self):
        self.assert_installed(self.default_dir, self.install(setup="setup-1.0.2.exe"))
        folder = self.wine.unix(self.default_dir)
        # A folder where the uninstaller's old copy has to go: the last of the
        # three renames fails after the first two succeeded.
        (folder / "uninstall.exe.setup-old").mkdir()
        (folder / "uninstall.exe.setup-old" / "in the way").write_text("x")
        before = tree(folder)

        result = self.install()
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertEqual(tree(folder), before)
        self.assertEqual((folder / "HollowmereCompanion.exe").read_bytes(), self.older_app.read_bytes())
        self.assertEqual(reg_query(self.wine, ENTRY_KEY)["DisplayVersion"], "1.0.2")

    def test_the_self_update_of_the_installed_copy_keeps_the_entry_current(self):
        self.assert_installed(self.default_dir, self.install())
        folder = self.wine.unix(self.default_dir)
        # The invoke tool runs the app's own update code; installed beside
        # uninstall.exe it is the running executable that gets replaced.
        shutil.copy(BUILD / "hollowmere-invoke.exe", folder)
        new_build = self.work / "new-build.exe"
        shutil.copy(BUILD / "hollowmere-invoke.exe", new_build)

        service = DevService(0, str(self.work / "service"), str(self.work / "service.log"))
        self.addCleanup(service.stop)
        # The core runs curl.exe by name: the bridge to the host's curl.
        bridge = "Z:" + str(BUILD / "wine-curl").replace("/", "\\")
        env = {"CURL_CA_BUNDLE": service.ca, "WINEPATH": bridge}
        invoke = self.default_dir + "\\hollowmere-invoke.exe"

        def update_to(version):
            service.order("/app", {"version": version, "path": str(new_build), "platform": "windows"})
            result = self.wine.run(invoke, "install_app_update", "--service-base", service.base, env=env)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertEqual(result.stdout.decode().strip(), '"%s"' % version)

        update_to("1.0.4")
        self.assertEqual(reg_query(self.wine, ENTRY_KEY)["DisplayVersion"], "1.0.4")
        self.assertTrue((folder / "hollowmere-invoke.exe.old").is_file())

        # Without the uninstaller beside it, the entry is not the copy's.
        (folder / "uninstall.exe").unlink()
        update_to("1.0.5")
        self.assertEqual(reg_query(self.wine, ENTRY_KEY)["DisplayVersion"], "1.0.4")

    def test_a_build_requiring_signatures_updates_only_to_a_build_signed_for_it(self):
        # A test-only build of the tool takes its release keys from the
        # environment; the dev service makes the keys and signs.
        folder = self.wine.unix("C:\\Signed")
        folder.mkdir()
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(BUILD / "hollowmere-invoke-test-keys.exe", folder)
        running = folder / "hollowmere-invoke-test-keys.exe"
        before = running.read_bytes()
        new_build = self.work / "signed-new-build.exe"
        shutil.copy(BUILD / "hollowmere-invoke.exe", new_build)

        service = DevService(0, str(self.work / "signed-service"), str(self.work / "signed-service.log"))
        self.addCleanup(service.stop)
        first = service.order("/key", {"name": "first"})
        second = service.order("/key", {"name": "second"})
        stranger = service.order("/key", {"name": "stranger"})
        bridge = "Z:" + str(BUILD / "wine-curl").replace("/", "\\")
        env = {"CURL_CA_BUNDLE": service.ca, "WINEPATH": bridge,
               "HOLLOWMERE_TEST_RELEASE_KEYS": first["public_key"] + " " + second["public_key"]}
        refused = "the download is not what the server published: "
        cases = [
            ({}, "no signature was published for HollowmereCompanion.exe"),
            ({"sign_key": stranger["secret_file"]}, "the signature is not by a HOLLOWMERE release key"),
            ({"sign_key": first["secret_file"], "signed_version": "1.0.3"},
             "the signature is for another file or version"),
            ({"sign_key": first["secret_file"], "signed_file": "hollowmere-companion"},
             "the signature is for another file or version"),
            ({"sign_key": first["secret_file"], "signed_data": str(BUILD / "hollowmere-invoke-test-keys.exe")},
             "the signature does not match the file HollowmereCompanion.exe"),
        ]
        for order, message in cases:
            with self.subTest(message=message, order=order):
                service.order("/app", {"version": "1.0.4", "path": str(new_build), "platform": "windows", **order})
                result = self.wine.run("C:\\Signed\\hollowmere-invoke-test-keys.exe", "install_app_update",
                                       "--service-base", service.base, env=env)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn('"message":"' + refused + message, result.stdout.decode())
                self.assertEqual(running.read_bytes(), before)
                self.assertEqual(sorted(p.name for p in folder.iterdir()), ["hollowmere-invoke-test-keys.exe"])

        service.order("/app", {"version": "1.0.4", "path": str(new_build), "platform": "windows",
                               "sign_key": second["secret_file"]})
        result = self.wine.run("C:\\Signed\\hollowmere-invoke-test-keys.exe", "install_app_update",
                               "--service-base", service.base, env=env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.decode().strip(), '"1.0.4"')
        self.assertEqual(running.read_bytes(), new_build.read_bytes())

    # ---- the window's self-update -----------------------------------------------

    def test_the_window_ends_after_its_self_update_with_its_webview_closed_first(self):
        # The real window against the stand-in runtime, which plays a page
        # that asks for the update and writes down every call the app makes.
        folder = self.wine.unix("C:\\Window")
        folder.mkdir()
        self.addCleanup(shutil.rmtree, folder, True)
        shutil.copy(self.app, folder)
        shutil.copy(BUILD / "webview2-standin" / "WebView2Loader.dll", folder)
        # The new build is the invoke tool under the app's name: started
        # without arguments it ends at once, so no second window asks again.
        new_build = self.work / "window-new-build.exe"
        shutil.copy(BUILD / "hollowmere-invoke.exe", new_build)

        # The window's service address is compiled in: the dev service takes
        # the dev build's port.
        service = DevService(47801, str(self.work / "window-service"), str(self.work / "window-service.log"))
        self.addCleanup(service.stop)
        service.order("/app", {"version": "1.0.4", "path": str(new_build), "platform": "windows"})

        page = "0123456789abcdef0123456789abcdef"
        call = {"id": 1, "page": page, "cmd": "install_app_update", "args": {}}
        steps = {"steps": [
            {"wait": {"call": "Navigate"}, "timeout_ms": 60000},
            # The page's address is its source once the navigation's events ran.
            {"sleep_ms": 1000},
            {"post": json.dumps(call)},
            {"wait": {"settle": 1}, "timeout_ms": 120000},
            # Nothing more: the app must end on its own.
        ]}
        (folder / "steps.json").write_text(json.dumps(steps))
        transcript = folder / "transcript.jsonl"
        bridge = "Z:" + str(BUILD / "wine-curl").replace("/", "\\")
        env = dict(self.wine.env, CURL_CA_BUNDLE=service.ca, WINEPATH=bridge,
                   HOLLOWMERE_WEBVIEW2_STANDIN="C:\\Window\\steps.json",
                   HOLLOWMERE_WEBVIEW2_STANDIN_LOG="C:\\Window\\transcript.jsonl")
        # Files, not pipes: the new build started by the update would hold a
        # pipe open after the window ended.
        with open(self.work / "window.out", "wb") as out:
            app = subprocess.Popen([self.wine.loader, "C:\\Window\\HollowmereCompanion.exe"], env=env,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
            try:
                # Only a guard against a hang: the update takes seconds.
                code = app.wait(timeout=240)
            except subprocess.TimeoutExpired:
                app.kill()
                app.wait()
                code = None
        lines = [json.loads(line) for line in transcript.read_text().splitlines() if line.strip()]
        companion_log = self.webview_data / "companion.log"
        shown = "\n".join([
            "transcript:", *(json.dumps(line) for line in lines),
            "app's output:", (self.work / "window.out").read_text(errors="replace"),
            "companion.log:", companion_log.read_text(errors="replace") if companion_log.exists() else "(none)",
            "service log:", (self.work / "window-service.log").read_text(errors="replace")])
        self.assertEqual(code, 0, "the window did not end by itself with status 0:\n" + shown)

        def where(predicate):
            return [i for i, line in enumerate(lines) if predicate(line)]

        settle = "window.__hollowmereNative.settle(1, "
        answers = where(lambda line: line.get("call") == "ExecuteScript"
                        and line.get("script", "").startswith(settle))
        self.assertEqual(len(answers), 1, shown)
        script = lines[answers[0]]["script"]
        self.assertEqual(script, settle + "0, %s, %s);" % (json.dumps(json.dumps("1.0.4")), json.dumps(page)))

        # The answer reached the page before the webview was closed, the
        # webview was closed before its window went, and nothing was asked
        # of it after that.
        closes = where(lambda line: line.get("call") == "Close")
        gone = where(lambda line: line.get("event") == "host_window_destroyed")
        self.assertEqual(len(closes), 1, shown)
        self.assertEqual(len(gone), 1, shown)
        self.assertLess(answers[0], closes[0], shown)
        self.assertLess(closes[0], gone[0], shown)
        self.assertEqual([lines[i] for i in range(closes[0] + 1, len(lines)) if "call" in lines[i]], [], shown)
        self.assertEqual(where(lambda line: line.get("event") in ("timeout", "step_error", "standin_error")), [],
                         shown)

        self.assertEqual((folder / "HollowmereCompanion.exe").read_bytes(), new_build.read_bytes())
        self.assertEqual((folder / "HollowmereCompanion.exe.old").read_bytes(), self.app.read_bytes())

    # ---- the WebView2 Runtime ---------------------------------------------------

    def test_the_runtime_check_reads_both_registrations(self):
        cases = [
            # (registrations, what the log says)
            ({}, "WebView2 Runtime: missing. HOLLOWMERE Companion needs the Microsoft Edge WebView2 Runtime "
                 "to show its window; Microsoft offers it at https://developer.microsoft.com/microsoft-edge/webview2/"),
            ({RUNTIME_MACHINE_KEY: "120.0.2210.144"}, "WebView2 Runtime: 120.0.2210.144 (per machine)"),
            ({RUNTIME_USER_KEY: "121.0.2277.83"}, "WebView2 Runtime: 121.0.2277.83 (per user)"),
            # A removed runtime can leave 0.0.0.0 behind per machine.
            ({RUNTIME_MACHINE_KEY: "0.0.0.0", RUNTIME_USER_KEY: "121.0.2277.83"},
             "WebView2 Runtime: 121.0.2277.83 (per user)"),
            ({RUNTIME_MACHINE_KEY: "0.0.0.0"}, "WebView2 Runtime: missing."),
            ({RUNTIME_USER_KEY: ""}, "WebView2 Runtime: missing."),
        ]
        for registrations, expected in cases:
            with self.subTest(registrations=registrations):
                for key in (RUNTIME_MACHINE_KEY, RUNTIME_USER_KEY):
                    self.wine.run("reg", "delete", key, "/f")
                for key, version in registrations.items():
                    added = self.wine.run("reg", "add", key, "/v", "pv", "/t", "REG_SZ", "/d", version, "/f")
                    self.assertEqual(added.returncode, 0, added.stderr)
                # Silent: the install completes either way; the log says which.
                self.assert_installed(self.default_dir, self.install())
                log = (self.wine.unix(self.default_dir) / "HollowmereCompanion-install.log").read_bytes()
                log = log.decode("utf-16").splitlines()
                self.assertEqual(log[0], "%s %s installed in %s" % (PRODUCT, VERSION, self.default_dir))
                self.assertTrue(log[1].startswith(expected), log)
                self.assertEqual(len(log), 2, log)

    # ---- uninstall ----------------------------------------------------------------

    def test_uninstall_removes_the_app_and_keeps_settings_and_the_game(self):
        self.assert_installed(self.default_dir, self.install("/DESKTOPSHORTCUT"))
        folder = self.wine.unix(self.default_dir)
        # The self-update's leftovers, the webview's cache, a remembered game
        # folder with the co-op mod, and a neighbour in Programs.
        (folder / "HollowmereCompanion.exe.old").write_bytes(b"previous build")
        (folder / "HollowmereCompanion-1.0.4.exe.new").write_bytes(b"unplaced build")
        part = self.wine.unix(self.wine.profile("Temp", "HollowmereCompanion-1.0.4.exe.part"))
        part.write_bytes(b"partial download")
        (self.webview_data / "EBWebView").mkdir(parents=True)
        (self.webview_data / "EBWebView" / "Local State").write_text("{}")
        # The companion's log beside the webview's data, and its older file.
        logs = [self.webview_data / "companion.log", self.webview_data / "companion.log.1"]
        for log in logs:
            log.write_bytes(b"2026-01-01T00:00:00Z [1] start\r\n")
        # The companion's downloads and locks in the temporary folder.
        temp_folder = self.wine.unix(self.wine.profile("Temp", "hollowmere-companion"))
        (temp_folder / "locks").mkdir(parents=True)
        (temp_folder / "locks" / "game-0123.lock").write_bytes(b"")
        (temp_folder / "cryptlink-2.1.0-1234.zip").write_bytes(b"partial archive")
        game = self.wine.unix("C:\\Games\\Graveyard Keeper 2")
        for name in ("GraveyardKeeper2.exe", "BepInEx/plugins/Cryptlink/Cryptlink.dll",
                     "BepInEx/plugins/HollowmereFixes/HollowmereFixes.dll", "hollowmere-version.txt"):
            (game / name).parent.mkdir(parents=True, exist_ok=True)
            (game / name).write_bytes(name.encode())
        game_before = tree(game)
        settings = self.write_settings("C:\\Games\\Graveyard Keeper 2")
        neighbour = folder.parent / "Another App" / "another.exe"
        neighbour.parent.mkdir()
        neighbour.write_bytes(b"another")
        kept_uninstaller = self.work / "uninstall-copy.exe"
        shutil.copy(folder / "uninstall.exe", kept_uninstaller)

        result = self.wine.shell(reg_query(self.wine, ENTRY_KEY)["QuietUninstallString"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.wait_until(lambda: not folder.exists(), "the install folder is removed")
        self.wait_until(lambda: reg_query(self.wine, ENTRY_KEY) is None, "the entry is removed")
        self.assertFalse(self.start_menu_link.exists())
        self.assertFalse(self.desktop_link.exists())
        self.assertFalse(part.exists())
        # Only the log is left of the local data, for a bug report.
        self.assertEqual(sorted(p.name for p in self.webview_data.iterdir()), ["companion.log", "companion.log.1"])
        self.assertFalse(temp_folder.exists())
        self.assertEqual(self.settings.read_bytes(), settings)
        self.assertEqual(tree(game), game_before)
        self.assertEqual(neighbour.read_bytes(), b"another")

        # A second silent uninstall finds nothing to do and harms nothing.
        copy = self.wine.prefix / "drive_c" / "uninstall-again.exe"
        shutil.copy(kept_uninstaller, copy)
        again = self.uninstall_in_place(self.default_dir, uninstaller="C:\\uninstall-again.exe")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertEqual(self.settings.read_bytes(), settings)
        self.assertEqual(tree(game), game_before)
        self.assertEqual(neighbour.read_bytes(), b"another")

        # Asked to, it removes the settings folder too, and still not the game.
        again = self.uninstall_in_place(self.default_dir, "/REMOVESETTINGS", uninstaller="C:\\uninstall-again.exe")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertFalse(self.settings.parent.exists())
        self.assertFalse(self.webview_data.exists())
        self.assertEqual(tree(game), game_before)

    def test_an_uninstaller_in_another_folder_leaves_the_entry_to_the_installation_it_names(self):
        first = "C:\\Games\\" + PRODUCT
        self.assert_installed(first, self.install(folder=first))
        self.assert_installed(self.default_dir, self.install(folder=self.default_dir))

        result = self.uninstall_in_place(first)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(sorted(p.name for p in self.wine.unix(first).iterdir()), ["uninstall.exe"])
        self.assertEqual(reg_query(self.wine, ENTRY_KEY)["InstallLocation"], self.default_dir)
        self.assertTrue(self.start_menu_link.exists())


def cache_value(build, name):
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    sys.exit("installer_test: %s is not in %s/CMakeCache.txt" % (name, build))


def main():
    global BUILD, VERSION, APP_ID, PUBLISHER
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=str(REPO / "build" / "windows"))
    args, rest = parser.parse_known_args()
    BUILD = Path(args.build_dir).resolve()
    VERSION = cache_value(BUILD, "CMAKE_PROJECT_VERSION")
    APP_ID = cache_value(BUILD, "HOLLOWMERE_APP_ID")
    PUBLISHER = cache_value(BUILD, "HOLLOWMERE_COMPANY")
    if not (BUILD / ("HollowmereCompanion-Setup-%s.exe" % VERSION)).is_file():
        sys.exit("installer_test: no installer in %s; build the windows preset first" % BUILD)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
