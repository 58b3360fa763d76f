#!/usr/bin/env bash
# Runs every test of the project: installs what is missing, builds the dev
# preset, runs the C++ tests (under a virtual display for the window tests),
# the page tests, the end-to-end journeys and short fuzz runs; first it checks
# that every include in src/ points down the layers.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Every part runs even when an earlier one failed; the end names the parts
# that failed and those left out for a missing tool, on one line each.
failed=()
skipped=()
python3 scripts/check-layers.py || failed+=("layers check")

# The C++ tests and the journeys need the dev build; when it fails they are
# counted as failed with it rather than run against stale binaries.
built=yes
{ cmake --preset dev >/dev/null && cmake --build --preset dev; } || { built=no; failed+=("dev build"); }

if [[ $built == yes ]]; then
  # One virtual display for every test that opens a window.
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir build/dev --output-on-failure -j2 --timeout 600 || failed+=("C++ tests")
else
  failed+=("C++ tests (not built)")
fi

if [[ -f ui/package.json ]]; then
  (cd ui && ../scripts/with-node.sh npm run --silent test) || failed+=("page tests")
fi

if [[ -x scripts/test-e2e.sh ]]; then
  if [[ $built == yes ]]; then
    bash scripts/test-e2e.sh || failed+=("journeys")
  else
    failed+=("journeys (not built)")
  fi
fi

if [[ -x scripts/test-windows.sh ]]; then
  # Without dotnet the Windows script builds and tests everything but the
  # window; that part is then reported as skipped, not passed.
  if ! command -v dotnet >/dev/null 2>&1 && [[ "${CI:-}" != true ]]; then
    skipped+=("Windows window and installer tests (no dotnet)")
  fi
  bash scripts/test-windows.sh || failed+=("Windows tests")
fi

if [[ -x scripts/test-release.sh ]]; then
  bash scripts/test-release.sh || failed+=("release")
fi

if [[ -x scripts/fuzz.sh ]]; then
  bash scripts/fuzz.sh 20 || failed+=("fuzz runs")
fi

join() { local IFS=','; local text="$*"; echo "${text//,/, }"; }
if ((${#skipped[@]} > 0)); then
  echo "test: skipped: $(join "${skipped[@]}")" >&2
fi
if ((${#failed[@]} > 0)); then
  echo "test: failed: $(join "${failed[@]}")" >&2
  exit 1
fi
if ((${#skipped[@]} > 0)); then
  echo "test: everything that ran passed" >&2
else
  echo "test: everything passed" >&2
fi
