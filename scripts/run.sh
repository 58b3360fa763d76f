#!/usr/bin/env bash
# Builds the companion and opens it.
#
# Without HOLLOWMERE_SERVICE_BASE: starts the local dev service with a demo
# world (a mod release, a server status with a lobby, a companion build) and
# opens the companion in a sandbox home holding a Linux Steam installation,
# a Graveyard Keeper 2 folder with BepInEx, a broken plug-in and another
# plug-in, and the game's Proton prefix still waiting for the fix that lets
# BepInEx load. Steam links the demo cannot follow are printed here instead.
#
# With HOLLOWMERE_SERVICE_BASE=https://host: builds the release configuration
# against that service and opens the companion in your own home; no service
# starts.
#
# With HOLLOWMERE_SIGNED=1: the dev-signed build, which requires the maker's
# signature on every download, against the dev service signing with the
# key pair that build made in build/dev-signing/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh

if [[ -n "${HOLLOWMERE_SERVICE_BASE:-}" ]]; then
  cmake --preset release -DHOLLOWMERE_SERVICE_BASE="$HOLLOWMERE_SERVICE_BASE" >/dev/null
  cmake --build --preset release --target hollowmere-companion
  exec build/release/hollowmere-companion
fi

preset=dev
sign_args=()
if [[ "${HOLLOWMERE_SIGNED:-}" == 1 ]]; then
  preset=dev-signed
  sign_args=(--sign-key "$root/build/dev-signing/release.key")
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target hollowmere-companion

demo=$(mktemp -d "${TMPDIR:-/tmp}/hollowmere-demo.XXXXXX")
service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  # The webview's helper processes may still be writing their caches.
  rm -rf "$demo" 2>/dev/null || { sleep 1; rm -rf "$demo"; }
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The dev service prints one ready line: {"base", "ca", "control"}.
mkfifo "$demo/ready"
python3 tools/dev-service/dev_service.py --demo --port 47801 --state-dir "$demo/service" \
  "${sign_args[@]}" >"$demo/ready" &
service_pid=$!
if ! read -r -t 60 ready <"$demo/ready"; then
  echo "run: the dev service did not start (is port 47801 taken?)" >&2
  exit 1
fi
ca=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["ca"])' "$ready")
base=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["base"])' "$ready")
echo "run: dev service at $base" >&2

# The sandbox home: Steam's registry file and library, and the game.
home="$demo/home"
steam="$home/.local/share/Steam"
library="$demo/games/SteamLibrary"
game="$library/steamapps/common/Graveyard Keeper 2"
mkdir -p "$home/.steam" "$steam/steamapps" "$library/steamapps" "$demo/bin"
cat >"$home/.steam/registry.vdf" <<VDF
"Registry"
{
	"HKCU"
	{
		"Software"
		{
			"Valve"
			{
				"Steam"
				{
					"SteamPath"		"$steam"
				}
			}
		}
	}
}
VDF
cat >"$steam/steamapps/libraryfolders.vdf" <<VDF
"libraryfolders"
{
	"0"
	{
		"path"		"$steam"
		"apps"
		{
		}
	}
	"1"
	{
		"path"		"$library"
		"apps"
		{
			"4358690"		"4831838208"
		}
	}
}
VDF
cat >"$library/steamapps/appmanifest_4358690.acf" <<VDF
"AppState"
{
	"appid"		"4358690"
	"name"		"Graveyard Keeper 2"
	"StateFlags"		"4"
	"installdir"		"Graveyard Keeper 2"
	"buildid"		"17834521"
}
VDF
mkdir -p "$game/GraveyardKeeper2_Data" "$game/BepInEx/core" "$game/BepInEx/plugins/BetterFences"
printf 'MZ demo stand-in for the game\n' >"$game/GraveyardKeeper2.exe"
printf 'demo game data\n' >"$game/GraveyardKeeper2_Data/globalgamemanagers"
printf 'MZ demo doorstop proxy\n' >"$game/winhttp.dll"
printf 'MZ demo BepInEx core\n' >"$game/BepInEx/core/BepInEx.dll"
printf 'MZ demo widescreen plug-in that breaks the game\n' >"$game/BepInEx/plugins/GK2WidescreenUnlock.dll"
printf 'MZ demo plug-in\n' >"$game/BepInEx/plugins/BetterFences/BetterFences.dll"
# The prefix Proton made on the first start; Wine is not yet told to load the
# game's winhttp.dll, which the companion's "Fix for Proton" sets.
prefix="$library/steamapps/compatdata/4358690/pfx"
mkdir -p "$prefix"
cat >"$prefix/user.reg" <<'REG'
WINE REGISTRY Version 2
;; All keys relative to \\User\\S-1-5-21-0-0-0-1000

#arch=win64

[Software\\Wine\\DllOverrides] 1797203974
#time=1dd8b586a3bb5f0
"d3d9"="native"
REG

# There is no Steam here: steam:// links are shown instead of followed;
# web links (the About panel's) still go to the real opener.
real_opener=$(command -v xdg-open || true)
cat >"$demo/bin/xdg-open" <<OPENER
#!/bin/sh
case "\$1" in
  steam:*) echo "demo: Steam would now open \$1" >&2; exit 0 ;;
esac
if [ -n "$real_opener" ]; then exec "$real_opener" "\$@"; fi
exit 1
OPENER
chmod +x "$demo/bin/xdg-open"

echo "run: opening the companion (sandbox home $home)" >&2
status=0
env HOME="$home" \
  XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  XDG_STATE_HOME="$home/.local/state" \
  PATH="$demo/bin:$PATH" CURL_CA_BUNDLE="$ca" \
  "$root/build/$preset/hollowmere-companion" || status=$?
exit $status
