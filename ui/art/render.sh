#!/usr/bin/env bash
# Renders the page's artwork from its SVG sources into art/out/. Needs
# rsvg-convert (librsvg2-bin) and cwebp (webp); scripts/setup.sh installs both.
# The outputs are committed, so this only runs after a source changes.
set -euo pipefail
cd "$(dirname "$0")"
out=out
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rsvg-convert -w 2560 -h 1440 header.svg -o "$tmp/header.png"
cwebp -quiet -q 72 -m 6 "$tmp/header.png" -o "$out/header.webp"

rsvg-convert -w 600 -h 332 fairy.svg -o "$tmp/fairy.png"
cwebp -quiet -q 85 -alpha_q 100 -exact -m 6 "$tmp/fairy.png" -o "$out/fairy.webp"

# The two smallest window icons use a simplified drawing that stays legible.
for size in 16 24; do
  rsvg-convert -w "$size" -h "$size" icon-small.svg -o "$out/icon-$size.png"
done
for size in 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "$out/icon-$size.png"
done
