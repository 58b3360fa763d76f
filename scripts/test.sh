#!/usr/bin/env bash
# Runs every test of the project: installs what is missing, builds the dev
# preset, runs the C++ tests (under a virtual display for the window tests),
# the page tests, the end-to-end journeys and short fuzz runs; first it checks
# that every include in src/ points down the layers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Every part runs even when an earlier one failed; the end names the failed.
failed=()
python3 scripts/check-layers.py || failed+=("layers check")

cmake --preset dev >/dev/null
cmake --build --preset dev

# One virtual display for every test that opens a window.
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build/dev --output-on-failure -j2 --timeout 600 || failed+=("C++ tests")

if [[ -f ui/package.json ]]; then
  (cd ui && ../scripts/with-node.sh npm run --silent test) || failed+=("page tests")
fi

if [[ -x scripts/test-e2e.sh ]]; then
  bash scripts/test-e2e.sh || failed+=("journeys")
fi

if [[ -x scripts/test-windows.sh ]]; then
  bash scripts/test-windows.sh || failed+=("Windows tests")
fi

if [[ -x scripts/test-release.sh ]]; then
  bash scripts/test-release.sh || failed+=("release")
fi

if [[ -x scripts/fuzz.sh ]]; then
  bash scripts/fuzz.sh 20 || failed+=("fuzz runs")
fi

if ((${#failed[@]} > 0)); then
  printf 'test: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "test: everything passed" >&2
