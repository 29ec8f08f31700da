#!/usr/bin/env bash
# Renders the skin's PNGs from these SVG sources with rsvg-convert (librsvg2-bin).
# Small glyphs get a 1x and an "@200" (2x) file; the background and the
# illustration are drawn at the sizes the layouts stretch from.
set -euo pipefail
cd "$(dirname "$0")"
out=../image
mkdir -p "$out" ../icon

render() {  # svg width height output
  rsvg-convert --width "$2" --height "$3" --format png --output "$4" "$1"
}

render bk.svg 1949 621 "$out/bk.png"
render left.svg 546 575 "$out/left.png"
for glyph in logo:31:31 min:20:20 close:20:20 folder:22:20; do
  IFS=: read -r name w h <<<"$glyph"
  render "$name.svg" "$w" "$h" "$out/$name.png"
  render "$name.svg" $((w * 2)) $((h * 2)) "$out/$name@200.png"
done
for size in 16 32 48 256; do
  render icon.svg "$size" "$size" "../icon/pelora-$size.png"
done
