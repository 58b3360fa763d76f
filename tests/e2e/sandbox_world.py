"""The world the end-to-end journeys run in: a temporary home with a Linux
Steam installation, a Graveyard Keeper 2 folder with the loader files and two
plug-ins, the game's Proton prefix, a recording xdg-open first on PATH, and a
stand-in game process."""

import hashlib
import os
import shlex
import stat
import subprocess

APP_ID = 4358690
GAME_BUILD_ID = "17834521"
INSTALL_DIR = "Graveyard Keeper 2"
BROKEN_PLUGIN = "GK2WidescreenUnlock.dll"
OTHER_PLUGIN = "BetterFences.dll"

REGISTRY_VDF = """"Registry"
{
\t"HKCU"
\t{
\t\t"Software"
\t\t{
\t\t\t"Valve"
\t\t\t{
\t\t\t\t"Steam"
\t\t\t\t{
\t\t\t\t\t"SteamPath"\t\t"%(steam_root)s"
\t\t\t\t\t"AutoLoginUser"\t\t"keeper"
\t\t\t\t}
\t\t\t}
\t\t}
\t}
}
"""

LIBRARY_FOLDERS_VDF = """"libraryfolders"
{
\t"contentstatsid"\t\t"-4417"
\t"0"
\t{
\t\t"path"\t\t"%(steam_root)s"
\t\t"label"\t\t""
\t\t"apps"
\t\t{
\t\t\t"228980"\t\t"1048576"
\t\t}
\t}
\t"1"
\t{
\t\t"path"\t\t"%(library)s"
\t\t"label"\t\t"Games"
\t\t"apps"
\t\t{
\t\t\t"%(app_id)d"\t\t"4831838208"
\t\t}
\t}
}
"""

APP_MANIFEST_ACF = """"AppState"
{
\t"appid"\t\t"%(app_id)d"
\t"universe"\t\t"1"
\t"name"\t\t"Graveyard Keeper 2"
\t"StateFlags"\t\t"4"
\t"installdir"\t\t"%(installdir)s"
\t"buildid"\t\t"%(buildid)s"
\t"SizeOnDisk"\t\t"4831838208"
}
"""

# The game's Proton prefix as Wine leaves it: a user.reg with a DllOverrides
# section, which names winhttp only when the override is in place.
USER_REG = """WINE REGISTRY Version 2
;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000

#arch=win64

[Control Panel\\\\Desktop] 1797203944
#time=1dd8b585812eeac
"FontSmoothing"="2"

[Software\\\\Wine\\\\DllOverrides] 1797203974
#time=1dd8b586a3bb5f0
"d3d9"="native"
%(winhttp)s
[Software\\\\Wine\\\\Fonts] 1797203944
#time=1dd8b585812eeac
"LogPixels"=dword:00000060
"""
WINHTTP_OVERRIDE = '"winhttp"="native,builtin"\n'

# Appends its arguments, tab-separated, as one line per call, and accepts.
XDG_OPEN = """#!/bin/sh
(IFS="$(printf '\\t')"; printf '%%s\\n' "$*") >> %(record)s
exit 0
"""


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def tree_snapshot(root):
    """Every entry under root: relative path -> "dir" or the file's SHA-256."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), root)] = "dir"
        for name in files:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                found[os.path.relpath(full, root)] = hashlib.sha256(f.read()).hexdigest()
    return found


class World:
    def __init__(self, root, winhttp_override=True):
        self.root = root
        self.winhttp_override = winhttp_override
        self.home = os.path.join(root, "home")
        self.steam_root = os.path.join(self.home, ".local", "share", "Steam")
        self.library = os.path.join(root, "games", "SteamLibrary")
        self.game_dir = os.path.join(self.library, "steamapps", "common", INSTALL_DIR)
        self.prefix = os.path.join(self.library, "steamapps", "compatdata", str(APP_ID), "pfx")
        self.bin_dir = os.path.join(root, "bin")
        self.link_record = os.path.join(root, "opened-links.txt")
        self.runtime_dir = os.path.join(root, "runtime")
        self.build()

    def build(self):
        os.makedirs(self.home)
        os.makedirs(self.runtime_dir, mode=0o700)
        values = {"steam_root": self.steam_root, "library": self.library, "app_id": APP_ID,
                  "installdir": INSTALL_DIR, "buildid": GAME_BUILD_ID}
        write(os.path.join(self.home, ".steam", "registry.vdf"), REGISTRY_VDF % values)
        write(os.path.join(self.steam_root, "steamapps", "libraryfolders.vdf"), LIBRARY_FOLDERS_VDF % values)
        write(os.path.join(self.library, "steamapps", "appmanifest_%d.acf" % APP_ID), APP_MANIFEST_ACF % values)

        game = self.game_dir
        write(os.path.join(game, "GraveyardKeeper2.exe"), b"MZ stand-in for the game\n")
        write(os.path.join(game, "GraveyardKeeper2_Data", "globalgamemanagers"), b"stand-in game data\n")
        write(os.path.join(game, "winhttp.dll"), b"MZ stand-in doorstop proxy\n")
        write(os.path.join(game, "doorstop_config.ini"), "[General]\nenabled = true\n")
        write(os.path.join(game, "BepInEx", "core", "BepInEx.dll"), b"MZ stand-in BepInEx core\n")
        write(os.path.join(game, "BepInEx", "config", "BepInEx.cfg"), "[Logging]\nEnabled = true\n")
        write(os.path.join(game, "BepInEx", "plugins", BROKEN_PLUGIN), b"MZ old widescreen plug-in\n")
        write(os.path.join(game, "BepInEx", "plugins", "BetterFences", OTHER_PLUGIN), b"MZ another plug-in\n")
        # Steam runs the game through Proton here, which made its prefix on the first start.
        write(os.path.join(self.prefix, "user.reg"),
              USER_REG % {"winhttp": WINHTTP_OVERRIDE if self.winhttp_override else ""})

        os.makedirs(self.bin_dir)
        opener = os.path.join(self.bin_dir, "xdg-open")
        write(opener, XDG_OPEN % {"record": shlex.quote(self.link_record)})
        os.chmod(opener, stat.S_IRWXU)

    def env(self, base_env, ca_bundle, status_ms, latest_ms):
        env = dict(base_env)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_DIRS_OVERRIDE"):
            env.pop(name, None)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "PATH": self.bin_dir + os.pathsep + base_env.get("PATH", "/usr/bin:/bin"),
            "CURL_CA_BUNDLE": ca_bundle,
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "HOLLOWMERE_TEST_STATUS_MS": str(status_ms),
            "HOLLOWMERE_TEST_LATEST_MS": str(latest_ms),
        })
        return env

    def opened_links(self):
        """The argument lists xdg-open was called with, in order."""
        if not os.path.exists(self.link_record):
            return []
        with open(self.link_record, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    def game_path(self, *parts):
        return os.path.join(self.game_dir, *parts)

    def plugins_snapshot(self):
        return tree_snapshot(self.game_path("BepInEx"))


class FakeGame:
    """A process whose command line names GraveyardKeeper2.exe, as the game
    under Proton shows up."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["bash", "-c", "exec -a /games/proton/GraveyardKeeper2.exe sleep 600"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
