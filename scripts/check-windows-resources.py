#!/usr/bin/env python3
"""The checks of scripts/check-windows-resources.sh, on the files of a
windows-preset build folder (the shell script extracts the resources first):

- HollowmereCompanion.exe: GUI subsystem, one icon group of six 32-bit
  images, the version block, a manifest with only the common-controls
  dependency, and WebView2Loader.dll beside it, not imported: the SDK's
  own, never the tests' stand-in;
- what ships (the exe, WebView2Loader.dll, the installer and the uninstaller
  it writes) imports only functions that Windows 10 version 1507 has, by
  scripts/windows-imports.txt, and the exe only DLLs that Windows always
  loads from System32;
- every program and DLL the build links is hardened (ASLR with 64-bit
  entropy and its relocations kept, DEP, the stack protector), and so is
  Microsoft's loader; the NSIS stubs have DEP;
- a build for players has no developer tools in the webview.

Prints each failure and "N passed, N failed"; exits 1 on a failure.
"""

import json
import os
import re
import struct
import subprocess
import sys
from pathlib import Path

OBJDUMP = "x86_64-w64-mingw32-objdump"
REPO = Path(__file__).resolve().parents[1]

# The oldest Windows the companion supports: the oldest the WebView2 Runtime
# runs on (Windows 10 version 1507, the Enterprise 2015 LTSC; Windows Server
# 2016 is version 1607). The order of the names in scripts/windows-imports.txt,
# where "msvcrt" stands for Windows' own C runtime, which every one has.
WINDOWS_ORDER = ["msvcrt", "2000", "XP", "Vista", "7", "8", "8.1", "10-1507", "10-1607", "10-1703"]
OLDEST_SUPPORTED = "10-1507"

# DLLs that Windows always maps from System32 (the KnownDLLs of Windows 10),
# so an import of one is never looked for beside the program. bcrypt.dll, for
# one, is not among them, and is loaded by full name at run time instead.
KNOWN_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
              "ole32.dll", "oleaut32.dll", "msvcrt.dll"}

# IMAGE_FILE_RELOCS_STRIPPED; IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA,
# _DYNAMIC_BASE and _NX_COMPAT.
RELOCS_STRIPPED = 0x0001
HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100

passed = failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print(f"FAILED: {name} {detail}".rstrip())


def objdump(*args):
    return subprocess.run([OBJDUMP, *args], check=True, capture_output=True, text=True).stdout


def imports_of(headers):
    """(dll, function) pairs from `objdump -p`; a function imported by
    ordinal only is named "#<ordinal>"."""
    table = headers.split("The Import Tables", 1)
    if len(table) < 2:
        return set()
    found = set()
    dll = None
    for line in table[1].splitlines():
        if line.startswith("The ") or line.startswith("PE File Base Relocations"):
            break
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            dll = named.group(1).lower()
            continue
        entry = re.match(r"\s+[0-9a-f]+\s+(\d+)(?:\s+(\S+))?\s*$", line)
        if dll and entry:
            found.add((dll, entry.group(2) or "#" + entry.group(1)))
    return found


def read_allowed_imports(path):
    """{(dll, function): oldest Windows} from scripts/windows-imports.txt."""
    allowed = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        version, dll, *functions = line.split()
        if version not in WINDOWS_ORDER or not functions:
            sys.exit(f"{path}:{number}: expected '<oldest Windows> <dll> <function>...'")
        for function in functions:
            allowed[(dll.lower(), function)] = version
    return allowed


def check_imports(label, headers, allowed):
    floor = WINDOWS_ORDER.index(OLDEST_SUPPORTED)
    unknown = []
    too_new = []
    for dll, function in sorted(imports_of(headers)):
        version = allowed.get((dll, function))
        if version is None:
            unknown.append(f"{dll}!{function}")
        elif WINDOWS_ORDER.index(version) > floor:
            too_new.append(f"{dll}!{function} (Windows {version})")
    check(f"{label}: every import is in scripts/windows-imports.txt", not unknown,
          "- look up each one's oldest Windows and add it: " + ", ".join(unknown))
    check(f"{label}: no import newer than Windows {OLDEST_SUPPORTED}", not too_new,
          "- look these up at run time: " + ", ".join(too_new))


def pe_flags(headers):
    characteristics = int(re.search(r"^Characteristics\s+0x([0-9a-f]+)", headers, re.M).group(1), 16)
    dll_characteristics = int(re.search(r"^DllCharacteristics\s+([0-9a-f]+)", headers, re.M).group(1), 16)
    return characteristics, dll_characteristics


def check_hardening(label, path):
    headers = objdump("-p", str(path))
    characteristics, dll_characteristics = pe_flags(headers)
    sections = objdump("-h", str(path))
    check(f"{label}: DEP (NX compatible)", dll_characteristics & NX_COMPAT, hex(dll_characteristics))
    check(f"{label}: ASLR (dynamic base)", dll_characteristics & DYNAMIC_BASE, hex(dll_characteristics))
    check(f"{label}: ASLR with 64-bit entropy", dll_characteristics & HIGH_ENTROPY_VA, hex(dll_characteristics))
    # Without its relocations an image cannot be moved, whatever its flags say.
    check(f"{label}: relocations kept",
          not characteristics & RELOCS_STRIPPED and re.search(r"\s\.reloc\s", sections) is not None,
          hex(characteristics))


def check_stack_protector(build):
    # Every source the build compiles is compiled with it...
    commands = [c for c in json.loads((build / "compile_commands.json").read_text())
                if c["file"].endswith((".c", ".cpp"))]
    missing = sorted({Path(c["file"]).name for c in commands if "-fstack-protector-strong" not in c["command"]})
    check("every source compiled with -fstack-protector-strong", commands and not missing, ", ".join(missing))
    # ...and the exe carries its check (its symbol table is stripped, so the
    # linker's map says what went in).
    linked = (build / "HollowmereCompanion.map").read_text(errors="replace")
    check("HollowmereCompanion.exe links the stack protector", "__stack_chk_fail" in linked)


def check_player_build(build):
    cache = (build / "CMakeCache.txt").read_text()
    devtools = re.search(r"^HOLLOWMERE_WEBVIEW_DEVTOOLS:BOOL=(\S+)", cache, re.M)
    check("no developer tools in the webview (HOLLOWMERE_WEBVIEW_DEVTOOLS off)",
          devtools is not None and devtools.group(1).upper() in ("OFF", "FALSE", "0", "NO"),
          devtools.group(1) if devtools else "not in the cache")
    commands = json.loads((build / "compile_commands.json").read_text())
    check("no source compiled with HOLLOWMERE_WEBVIEW_DEVTOOLS",
          not any("HOLLOWMERE_WEBVIEW_DEVTOOLS" in c["command"] for c in commands))


def check_resources(work, exe_dir, headers, manifest_source, sdk_loader):
    check("GUI subsystem", re.search(r"Subsystem\s+00000002\s+\(Windows GUI\)", headers) is not None)
    dlls = {dll for dll, _ in imports_of(headers)}
    check("HollowmereCompanion.exe imports only DLLs that always come from System32", dlls and dlls <= KNOWN_DLLS,
          sorted(dlls - KNOWN_DLLS))
    check("the WebView2 loader is not imported", "webview2loader.dll" not in dlls)
    shipped_loader = exe_dir / "WebView2Loader.dll"
    check("WebView2Loader.dll beside the exe", shipped_loader.is_file())
    # The stand-in runtime of the Windows tests is built into a folder of its
    # own; what ships beside the exe (and so in the installer) is the SDK's.
    if shipped_loader.is_file():
        shipped = shipped_loader.read_bytes()
        check("the shipped loader is not the tests' stand-in", b"HollowmereWebView2StandIn" not in shipped)
        check("the shipped loader is the SDK's", bool(sdk_loader) and shipped == Path(sdk_loader).read_bytes(),
              sdk_loader)

    listing = (work / "list").read_text()
    check("one icon group", len(re.findall(r"--type=14", listing)) == 1, listing)
    check("one manifest", len(re.findall(r"--type=24", listing)) == 1, listing)
    check("one version block", len(re.findall(r"--type=16", listing)) == 1, listing)

    icons = (work / "icons").read_text()
    sizes = sorted(int(w) for w in re.findall(r"--width=(\d+)", icons))
    check("icon sizes", sizes == [16, 24, 32, 48, 64, 256], icons)
    depths = set(re.findall(r"--bit-depth=(\d+)", icons))
    check("32-bit icons", depths == {"32"}, icons)

    # The version the build was configured with: CMake's project() version.
    cache = (exe_dir / "CMakeCache.txt").read_text()
    numbers = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(\d+)\.(\d+)\.(\d+)$", cache, re.M)
    check("project version in the build's cache", numbers is not None)
    major, minor, patch = (int(n) for n in numbers.groups()) if numbers else (0, 0, 0)
    quad = "%d.%d.%d.0" % (major, minor, patch)
    version = (work / "version.bin").read_bytes()
    fixed = version.find(struct.pack("<I", 0xFEEF04BD))
    check("fixed version info", fixed >= 0)
    if fixed >= 0:
        ms, ls, pms, pls = struct.unpack_from("<IIII", version, fixed + 8)
        expected = (major << 16 | minor, patch << 16)
        check("file version " + quad, (ms, ls) == expected, hex(ms) + " " + hex(ls))
        check("product version " + quad, (pms, pls) == expected)
    text = version.decode("utf-16-le", errors="replace")

    def value(key):
        m = re.search(key + "\x00+([^\x00]*)\x00", text)
        return m.group(1) if m else None

    check("product name", value("ProductName") == "HOLLOWMERE Companion", repr(value("ProductName")))
    check("file description", value("FileDescription") == "HOLLOWMERE Companion")
    check("file version text", value("FileVersion") == quad, repr(value("FileVersion")))
    check("product version text", value("ProductVersion") == quad)
    check("company field", bool(value("CompanyName")))
    check("original file name", value("OriginalFilename") == "HollowmereCompanion.exe")

    manifest = (work / "manifest.xml").read_bytes()
    check("manifest is ours", manifest.strip() == Path(manifest_source).read_bytes().strip())
    m = manifest.decode()
    check("common controls 6.0", 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in m)
    check("no elevation request", "requestedExecutionLevel" not in m and "trustInfo" not in m)
    check("only one dependency", m.count("<dependency>") == 1)


def main():
    work, exe, sdk_loader = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    build = exe.parent
    allowed = read_allowed_imports(REPO / "scripts" / "windows-imports.txt")

    headers = objdump("-p", str(exe))
    check_resources(work, build, headers, REPO / "windows" / "HollowmereCompanion.exe.manifest", sdk_loader)

    # What a player's Windows runs.
    shipped = {"HollowmereCompanion.exe": exe, "WebView2Loader.dll": build / "WebView2Loader.dll"}
    shipped.update({p.name: p for p in build.glob("HollowmereCompanion-Setup-*.exe")})
    shipped["uninstall.exe"] = build / "installer" / "uninstall.exe"
    for label, path in shipped.items():
        check(f"{label} is there", path.is_file(), str(path))
        if path.is_file():
            check_imports(label, objdump("-p", str(path)), allowed)

    # What the build links, and the loader from Microsoft that ships with it.
    linked = [p for p in sorted(build.glob("*.exe")) if not p.name.startswith("HollowmereCompanion-Setup-")]
    linked += sorted(build.glob("*/*.dll")) + sorted(build.glob("wine-curl/*.exe"))
    for path in linked + [build / "WebView2Loader.dll"]:
        check_hardening(os.path.relpath(path, build), path)
    # The NSIS stubs as Debian ships them carry no relocations, so Windows
    # loads them at their fixed base; they do ask for DEP.
    for label in [name for name in shipped if name.endswith(".exe") and name != "HollowmereCompanion.exe"]:
        if shipped[label].is_file():
            _, flags = pe_flags(objdump("-p", str(shipped[label])))
            check(f"{label}: DEP (NX compatible)", flags & NX_COMPAT, hex(flags))

    check_stack_protector(build)
    check_player_build(build)

    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
