#!/usr/bin/env bash
# Builds the Windows targets with mingw-w64 (HollowmereCompanion.exe and its
# installer among them) and runs the Windows test executables under Wine, in
# a private Wine prefix made for this run and removed afterwards (the
# installer's test makes a prefix of its own). Without dotnet, which the
# WebView2 SDK needs, scripts/windows-deps.sh says so in one line and only the
# window (the exe, its installer, their checks and tests) is left out.
# Arguments go to ctest (-R webview2, say, to run only some tests).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/windows-deps.sh
window=ON
command -v dotnet >/dev/null 2>&1 || window=OFF
cmake --preset windows -DHOLLOWMERE_BUILD_SHELL=$window >/dev/null
cmake --build --preset windows -j2

work=$(mktemp -d "${TMPDIR:-/tmp}/hm-wine.XXXXXX")
export WINEPREFIX=$work/prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko install prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine_server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
cleanup() {
    WINEPREFIX=$WINEPREFIX "$wine_server" -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

wine_loader=$(command -v wine64 || echo /usr/lib/wine/wine64)
prefix_log=$work/prefix.log

# One step of making the prefix; its output goes to the log, which is shown
# when a step fails.
prefix_step() {
    echo "+ $*" >>"$prefix_log"
    local rc=0
    "$@" </dev/null >>"$prefix_log" 2>&1 || rc=$?
    if ((rc != 0)); then
        echo "test-windows: '$*' ended with exit code $rc while preparing the Wine prefix; its log:" >&2
        sed 's/^/    /' "$prefix_log" >&2
        return 1
    fi
}

# A server that outlives each test executable; then the prefix with its
# background services. Both get no terminal or pipe of this script: a service
# started by the first test would otherwise hold that test's output open and
# ctest would wait for it.
prepare_prefix() {
    : >"$prefix_log"
    mkdir -p "$WINEPREFIX"
    prefix_step "$wine_server" -p 300 || return 1
    prefix_step "$wine_loader" wineboot --init || return 1
    # Windows are made with Wine's null display driver: the window tests need
    # no X display, and none of their windows shows up on a developer's
    # screen. The processes wineboot started have the old driver, so the
    # prefix starts again.
    prefix_step "$wine_loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f || return 1
    "$wine_server" -k 2>/dev/null || true
    "$wine_server" -w 2>/dev/null || true
    prefix_step "$wine_server" -p 300 || return 1
    prefix_step "$wine_loader" wineboot || return 1
}

echo "test-windows: preparing a Wine prefix" >&2
# Booting a new prefix on a loaded machine fails now and then before any of
# our code runs; a second, fresh prefix is tried before giving up.
if ! prepare_prefix; then
    echo "test-windows: trying once more with a new prefix" >&2
    "$wine_server" -k 2>/dev/null || true
    "$wine_server" -w 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    prepare_prefix || exit 1
fi

# A drive letter the drive scan must find: Wine maps letters through links
# in dosdevices, as Windows would for a second disk.
mkdir -p "$work/drive-m/SteamLibrary/steamapps"
ln -s "$work/drive-m" "$WINEPREFIX/dosdevices/m:"
export HOLLOWMERE_TEST_MAPPED_DRIVE="M:"

status=0
if [[ $window == ON ]]; then
    bash scripts/check-windows-resources.sh || status=1
fi
ctest --test-dir build/windows --output-on-failure -j2 --timeout 300 "$@" || status=1
exit $status
