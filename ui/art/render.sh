#!/usr/bin/env bash
# Renders the page's artwork from its SVG sources into art/out/. Needs
# rsvg-convert (librsvg2-bin) and cwebp (webp); scripts/setup.sh installs both.
# The outputs are committed, so this only runs after a source changes.
#
# The page's pictures are rendered at the size each is drawn, once for a 1x
# and once for a 2x window scale, so the webview never decodes more pixels
# than it shows. The window icon's PNGs are the native build's.
set -euo pipefail
cd "$(dirname "$0")"
out=out
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The header shows a 440 x 104 band of the 2560 x 1440 artwork: scaled to the
# header's width (0.171875) the artwork is 247.5 px high, placed 62 % down,
# so the band starts 88.97 px (517.64 artwork units) from its top and is
# 605.09 units high. Only that band is rendered.
band='width="2560" height="605.09" viewBox="0 517.64 2560 605.09"'
sed "1s|width=\"2560\" height=\"1440\" viewBox=\"0 0 2560 1440\"|$band|" header.svg > "$tmp/header-band.svg"
grep -q "$band" "$tmp/header-band.svg" || { echo "render.sh: header.svg's first line changed" >&2; exit 1; }
for scale in 1 2; do
  rsvg-convert -w $((440 * scale)) -h $((104 * scale)) "$tmp/header-band.svg" -o "$tmp/header.png"
  cwebp -quiet -q 80 -m 6 "$tmp/header.png" -o "$out/header-${scale}x.webp"

  # The fairy is drawn 80 px wide (44 px high).
  rsvg-convert -w $((80 * scale)) -h $((44 * scale)) fairy.svg -o "$tmp/fairy.png"
  cwebp -quiet -q 85 -alpha_q 100 -exact -m 6 "$tmp/fairy.png" -o "$out/fairy-${scale}x.webp"

  # The icon is drawn at 64 px in the header and 104 px in the About panel.
  for size in 64 104; do
    rsvg-convert -w $((size * scale)) -h $((size * scale)) icon.svg -o "$tmp/icon.png"
    cwebp -quiet -q 90 -alpha_q 100 -m 6 "$tmp/icon.png" -o "$out/page-icon-$size-${scale}x.webp"
  done
done

# The window icon. The two smallest use a simplified drawing that stays legible.
for size in 16 24; do
  rsvg-convert -w "$size" -h "$size" icon-small.svg -o "$out/icon-$size.png"
done
for size in 32 48 64 256; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "$out/icon-$size.png"
done
