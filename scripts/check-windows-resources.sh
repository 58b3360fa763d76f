#!/usr/bin/env bash
# Checks the Windows build's files: HollowmereCompanion.exe's resources
# (GUI subsystem, one icon group of six 32-bit images, the version block, a
# manifest with only the common-controls dependency), its imports (system
# DLLs that Windows always takes from System32; the WebView2 loader is
# loaded by full path, not imported, and lies beside it: Microsoft's own,
# never the tests' stand-in), the imports of
# everything that ships against the oldest Windows the companion supports
# (scripts/windows-imports.txt), and the hardening of every program and DLL
# (ASLR, DEP, the stack protector). The checks themselves are in
# scripts/check-windows-resources.py. Prints "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${1:-build/windows/HollowmereCompanion.exe}
[[ -f $exe ]] || { echo "check-windows-resources: $exe is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wrestool -l "$exe" >"$work/list"
wrestool -x --type=14 --name=1 -o "$work/icon.ico" "$exe"
icotool -l "$work/icon.ico" >"$work/icons"
wrestool -x --raw --type=16 -o "$work/version.bin" "$exe"
wrestool -x --raw --type=24 -o "$work/manifest.xml" "$exe"

# The loader the SDK ships, which the build copies beside the exe.
sdk_loader=$(ls build/windows-deps/nuget/microsoft.web.webview2/*/runtimes/win-x64/native/WebView2Loader.dll 2>/dev/null | head -n 1 || true)

python3 scripts/check-windows-resources.py "$work" "$exe" "$sdk_loader"
