#!/usr/bin/env bash
# Checks HollowmereCompanion.exe as built: GUI subsystem, one icon group of
# six 32-bit images, the version block, a manifest with only the
# common-controls dependency, an import table of system DLLs only (the
# WebView2 loader is loaded by full path, not imported), and
# WebView2Loader.dll beside it: Microsoft's own, never the tests' stand-in.
# Prints "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${1:-build/windows/HollowmereCompanion.exe}
[[ -f $exe ]] || { echo "check-windows-resources: $exe is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

x86_64-w64-mingw32-objdump -p "$exe" >"$work/headers"
wrestool -l "$exe" >"$work/list"
wrestool -x --type=14 --name=1 -o "$work/icon.ico" "$exe"
icotool -l "$work/icon.ico" >"$work/icons"
wrestool -x --raw --type=16 -o "$work/version.bin" "$exe"
wrestool -x --raw --type=24 -o "$work/manifest.xml" "$exe"

# The loader the SDK ships, which the build copies beside the exe.
sdk_loader=$(ls build/windows-deps/nuget/microsoft.web.webview2/*/runtimes/win-x64/native/WebView2Loader.dll 2>/dev/null | head -n 1 || true)

python3 - "$work" windows/HollowmereCompanion.exe.manifest "$(dirname "$exe")" "$sdk_loader" <<'PY'
import os, re, struct, sys
work, manifest_source, exe_dir, sdk_loader = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
passed = failed = 0
def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print(f"FAILED: {name} {detail}")

headers = open(f"{work}/headers").read()
check("GUI subsystem", re.search(r"Subsystem\s+00000002\s+\(Windows GUI\)", headers) is not None)
# Windows' own DLLs only: nothing from the toolchain, nothing to ship beside it.
system_dlls = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "shlwapi.dll",
               "ole32.dll", "oleaut32.dll", "bcrypt.dll", "msvcrt.dll"}
imports = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
check("system DLLs only", imports and imports <= system_dlls, sorted(imports - system_dlls))
check("the WebView2 loader is not imported", "webview2loader.dll" not in imports)
shipped_loader = os.path.join(exe_dir, "WebView2Loader.dll")
check("WebView2Loader.dll beside the exe", os.path.isfile(shipped_loader))
# The stand-in runtime of the Windows tests is built into a folder of its
# own; what ships beside the exe (and so in the installer) is the SDK's.
if os.path.isfile(shipped_loader):
    shipped = open(shipped_loader, "rb").read()
    check("the shipped loader is not the tests' stand-in", b"HollowmereWebView2StandIn" not in shipped)
    check("the shipped loader is the SDK's", bool(sdk_loader) and shipped == open(sdk_loader, "rb").read(), sdk_loader)

listing = open(f"{work}/list").read()
check("one icon group", len(re.findall(r"--type=14", listing)) == 1, listing)
check("one manifest", len(re.findall(r"--type=24", listing)) == 1, listing)
check("one version block", len(re.findall(r"--type=16", listing)) == 1, listing)

icons = open(f"{work}/icons").read()
sizes = sorted(int(w) for w in re.findall(r"--width=(\d+)", icons))
check("icon sizes", sizes == [16, 24, 32, 48, 64, 256], icons)
depths = set(re.findall(r"--bit-depth=(\d+)", icons))
check("32-bit icons", depths == {"32"}, icons)

version = open(f"{work}/version.bin", "rb").read()
fixed = version.find(struct.pack("<I", 0xFEEF04BD))
check("fixed version info", fixed >= 0)
if fixed >= 0:
    ms, ls, pms, pls = struct.unpack_from("<IIII", version, fixed + 8)
    check("file version 1.0.3.0", (ms, ls) == (0x00010000, 0x00030000), hex(ms) + " " + hex(ls))
    check("product version 1.0.3.0", (pms, pls) == (0x00010000, 0x00030000))
text = version.decode("utf-16-le", errors="replace")
def value(key):
    m = re.search(key + "\x00+([^\x00]*)\x00", text)
    return m.group(1) if m else None
check("product name", value("ProductName") == "HOLLOWMERE Companion", repr(value("ProductName")))
check("file description", value("FileDescription") == "HOLLOWMERE Companion")
check("file version text", value("FileVersion") == "1.0.3.0")
check("product version text", value("ProductVersion") == "1.0.3.0")
check("company field", bool(value("CompanyName")))
check("original file name", value("OriginalFilename") == "HollowmereCompanion.exe")

manifest = open(f"{work}/manifest.xml", "rb").read()
check("manifest is ours", manifest.strip() == open(manifest_source, "rb").read().strip())
m = manifest.decode()
check("common controls 6.0", 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in m)
check("no elevation request", "requestedExecutionLevel" not in m and "trustInfo" not in m)
check("only one dependency", m.count("<dependency>") == 1)

print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
PY
