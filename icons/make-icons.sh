#!/usr/bin/env bash
# Makes every icon file in this folder from icon.svg. The outputs are committed, so the build never
# needs these tools; run this only after changing the SVG.
# Tools (Debian): librsvg2-bin (rsvg-convert), imagemagick (convert), icoutils (icotool),
# icnsutils (png2icns).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
svg=$here/icon.svg

for tool in rsvg-convert convert icotool png2icns; do
  if ! command -v "$tool" >/dev/null; then
    echo "make-icons: $tool not found (apt-get install librsvg2-bin imagemagick icoutils icnsutils)" >&2
    exit 1
  fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One render per size straight from the vector source: scaling a large bitmap down blurs the
# small sizes. -depth 8 PNG32: keeps 8-bit RGBA (otherwise 16 bits per channel can come out);
# -strip drops time stamps so that unchanged input gives byte-identical files.
render() { # size output
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio "$svg" -o "$tmp/raw-$1.png"
  convert "$tmp/raw-$1.png" -strip -depth 8 "PNG32:$2"
}
for size in 16 24 32 48 64 128 256 512; do
  render "$size" "$tmp/$size.png"
done

# Packaging set.
cp "$tmp/32.png" "$here/32x32.png"
cp "$tmp/128.png" "$here/128x128.png"
cp "$tmp/256.png" "$here/128x128@2x.png"

# Executable icon group: six 32-bit images; the 256 one as PNG, as Windows expects for that size.
icotool --create --output="$here/icon.ico" \
  "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" --raw="$tmp/256.png"

png2icns "$here/icon.icns" "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/128.png" \
  "$tmp/256.png" "$tmp/512.png" >/dev/null

# Window icon: raw 32x32 RGBA, rows top to bottom, straight (not premultiplied) alpha.
convert "$tmp/32.png" -depth 8 "RGBA:$here/window-32x32.rgba"
bytes=$(stat -c %s "$here/window-32x32.rgba")
if [ "$bytes" -ne 4096 ]; then
  echo "make-icons: window-32x32.rgba has $bytes bytes, expected 4096" >&2
  exit 1
fi
echo "make-icons: wrote 32x32.png 128x128.png 128x128@2x.png icon.ico icon.icns window-32x32.rgba"
