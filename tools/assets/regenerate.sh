#!/usr/bin/env bash
# Rebuilds the icon PNGs and the searching clip from their sources.
# The SVGs under data/icons are the hand-drawn sources and are only read.
# Run from the repository root: tools/assets/regenerate.sh
set -euo pipefail

root=$(pwd)
here="$root/tools/assets"
if [ ! -f "$here/make_assets.cpp" ]; then
  echo "run this from the repository root" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Qt wants a private runtime dir even when drawing offscreen.
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"

cmake -S "$here" -B "$work/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
tool="$work/build/make_assets"

"$tool" icons "$root"
"$tool" frames "$work/frames"

# One undithered palette for all frames: pixels that do not move keep their colours,
# so they do not shimmer, and one colour table serves every frame.
convert "$work"/frames/frame-*.png -append +dither -colors 255 -unique-colors "$work/palette.png"

gif="$root/src/platform/resources/searching.gif"
mkdir -p "$(dirname "$gif")"
# Frames already carry on/off alpha, so ImageMagick only packs them; 6 cs is 60 ms.
# Every frame stays a whole 80x50 picture cleared before drawing ("background"
# disposal), which any decoder shows right; the shared palette is what keeps it small.
convert -dispose background -delay 6 -loop 0 "$work"/frames/frame-*.png \
  +dither -remap "$work/palette.png" "$gif"

"$tool" verify "$gif" "$work/frames"
echo "$gif: $(identify "$gif" | wc -l) frames, $(stat -c %s "$gif") bytes"
