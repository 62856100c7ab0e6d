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

# The clip at 1x and, for screens at twice the density, at 2x: PNG strips
# with real alpha, so its edges blend onto light and dark lists alike.
res="$root/src/window/resources"
mkdir -p "$res"
"$tool" clip "$res/searching.png" 1
"$tool" clip "$res/searching@2x.png" 2
"$tool" verify "$res/searching.png" 1
"$tool" verify "$res/searching@2x.png" 2
