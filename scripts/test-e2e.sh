#!/usr/bin/env bash
# The end-to-end journeys: the built app in its own window under a virtual
# display, driven through WebKitWebDriver against the local dev service.
# Builds nothing: run after the dev preset is built (scripts/test.sh does).
#   HOLLOWMERE_E2E_APP  the app to drive (default build/dev/hollowmere-companion)
#   HOLLOWMERE_E2E_OUT  where screenshots and logs go (default build/e2e-results)
# Extra arguments go to the test runner, e.g. a single journey:
#   scripts/test-e2e.sh Journey.test_2_install_and_play_goes_into_the_lobby
set -euo pipefail
cd "$(dirname "$0")/.."

export PYTHONDONTWRITEBYTECODE=1
app="${HOLLOWMERE_E2E_APP:-build/dev/hollowmere-companion}"
out="${HOLLOWMERE_E2E_OUT:-build/e2e-results}"

for tool in Xvfb WebKitWebDriver python3 curl openssl; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-e2e: $tool is missing; run scripts/setup.sh" >&2
    exit 1
  fi
done
if [[ ! -x "$app" ]]; then
  echo "test-e2e: no app at $app; build the dev preset first" >&2
  if grep -qs '^HOLLOWMERE_BUILD_SHELL:BOOL=OFF' "$(dirname "$app")/CMakeCache.txt"; then
    echo "test-e2e: $(dirname "$app") was configured with HOLLOWMERE_BUILD_SHELL=OFF; reconfigure it with ON" >&2
  fi
  exit 1
fi

# The runner starts its own Xvfb and ends everything it started. The whole
# run is bounded so a hung window cannot hold CI.
exec timeout --kill-after=30 900 \
  python3 -u tests/e2e/journeys_test.py --app "$app" --out "$out" "$@"
