#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang-16) and runs each of them
# for the given number of seconds (default 20). Each target keeps its corpus
# in build/fuzz/corpus/<name>, so later runs start where earlier ones ended;
# tests/fuzz/corpus/<name>, when present, seeds it. A crash fails the script
# and leaves the input that caused it in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-20}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 64
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

build=build/fuzz
mkdir -p "$build/artifacts"
shopt -s nullglob
targets=("$build"/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no targets built" >&2
  exit 1
fi

status=0
for target in "${targets[@]}"; do
  [[ -x "$target" && -f "$target" ]] || continue
  name="$(basename "$target")"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [[ -d "tests/fuzz/corpus/$name" ]] && seeds+=("tests/fuzz/corpus/$name")
  echo "fuzz: $name for ${seconds}s" >&2
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$name-" "$corpus" "${seeds[@]}" 2>"$build/$name.log"; then
    echo "fuzz: $name FAILED; see $build/$name.log and $build/artifacts/" >&2
    tail -n 40 "$build/$name.log" >&2
    status=1
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$build/$name.log" | sed "s/^/fuzz: $name: /" >&2 || true
  fi
done
exit $status
