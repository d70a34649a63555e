#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Remakes the HEIF test pictures and their reference decodes with Debian's
# libheif tools (package libheif-examples 1.15.1: heif-enc with x265,
# heif-convert with libde265), from ../sources/wuffs. Every <name>.heic has
# <name>.decoded-by-heif-convert.png beside it. heif-enc writes neither
# rotations nor tiled pictures: assemble.py puts heif-enc's coded pictures
# into those layouts.
set -euo pipefail
cd "$(dirname "$0")"
src=../sources/wuffs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
enc() { heif-enc "$@" >/dev/null; }

# 100 x 75: heif-enc codes 100 x 76 and crops it with a one-tile grid.
enc -q 50 "$src/peacock.png" -o lossy.heic
enc -L -p chroma=444 --matrix_coefficients=0 "$src/peacock.png" -o lossless.heic
enc -q 70 "$src/hippopotamus.masked-with-muybridge.png" -o alpha.heic
enc -q 70 "$src/bricks-gray.png" -o grey.heic
# 10 bits from a 16-bit source (avifdec writes 16-bit PNG).
avifenc --jobs 1 --lossless "$src/peacock.png" "$work/peacock.avif" >/dev/null
avifdec --jobs 1 --depth 16 "$work/peacock.avif" "$work/peacock16.png" >/dev/null
enc -q 50 -b 10 "$work/peacock16.png" -o 10-bit.heic
# Turned a quarter anticlockwise and mirrored top to bottom (an even-sized
# part of the picture, which heif-enc codes as one image).
python3 ../sources/pngtool.py crop "$src/peacock.png" "$work/even.png" 0 0 100 74
enc -q 50 "$work/even.png" -o "$work/even.heic"
python3 assemble.py single "$work/even.heic" irot-1-imir-0.heic --irot 1 --imir 0
# As a phone camera stores a photo held upright: 2 x 2 tiles of 64 x 64,
# cropped to 100 x 75 and turned a quarter clockwise.
python3 ../sources/pngtool.py pad "$src/peacock.png" "$work/padded.png" 128 128
tiles=()
for row in 0 1; do
  for col in 0 1; do
    python3 ../sources/pngtool.py crop "$work/padded.png" "$work/tile.png" $((col * 64)) $((row * 64)) 64 64
    enc -q 50 "$work/tile.png" -o "$work/tile-$row-$col.heic"
    tiles+=("$work/tile-$row-$col.heic")
  done
done
python3 assemble.py grid phone-grid-irot-3.heic 2 2 100 75 --irot 3 "${tiles[@]}"

for f in lossy lossless alpha grey 10-bit irot-1-imir-0 phone-grid-irot-3; do
  heif-convert --quiet "$f.heic" "$f.decoded-by-heif-convert.png" >/dev/null
done
ls -l ./*.heic
