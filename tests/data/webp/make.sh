#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Remakes the WebP test pictures and their reference decodes with Debian's
# libwebp tools (package webp 1.2.4), from the pictures in ../sources/wuffs.
# Every <name>.webp has <name>.decoded-by-dwebp.png beside it.
set -euo pipefail
cd "$(dirname "$0")"
src=../sources/wuffs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cwebp -quiet -q 75 "$src/peacock.png" -o lossy.webp
cwebp -quiet -lossless "$src/peacock.png" -o lossless.webp
cwebp -quiet -q 80 "$src/hippopotamus.masked-with-muybridge.png" -o alpha.webp
cwebp -quiet -q 90 "$src/bricks-gray.png" -o grey.webp
# EXIF orientation 6 (turn clockwise), which browsers do not apply to WebP:
# a little-endian TIFF header with one directory entry, Orientation = 6.
printf 'II*\0\010\0\0\0\001\0\022\001\003\0\001\0\0\0\006\0\0\0\0\0\0\0' > "$work/exif"
cwebp -quiet -q 80 "$src/hippopotamus.regular.png" -o "$work/hippopotamus.webp"
webpmux -set exif "$work/exif" "$work/hippopotamus.webp" -o exif-orientation-6.webp
# Animations: the hippopotamus, then a second frame that differs from it (the
# same picture at quality 5).
cwebp -quiet -q 5 "$src/hippopotamus.regular.png" -o "$work/rough.webp"
dwebp -quiet "$work/rough.webp" -o "$work/rough.png"
img2webp -loop 0 -lossy "$src/hippopotamus.regular.png" -d 200 "$work/rough.png" -o animated.webp
# A first frame smaller than the canvas, at (10, 6): the rest starts transparent.
python3 ../sources/pngtool.py crop "$src/peacock.png" "$work/part.png" 20 10 40 30
cwebp -quiet -lossless "$work/part.png" -o "$work/part.webp"
cwebp -quiet -q 50 "$src/peacock.png" -o "$work/whole.webp"
webpmux -frame "$work/part.webp" +100+10+6 -frame "$work/whole.webp" +100+0+0 -loop 0 -o animated-offset.webp

for f in lossy lossless alpha grey exif-orientation-6; do
  dwebp -quiet "$f.webp" -o "$f.decoded-by-dwebp.png"
done
for f in animated animated-offset; do
  webpmux -get frame 1 "$f.webp" -o "$work/first.webp"
  dwebp -quiet "$work/first.webp" -o "$f.first-frame.decoded-by-dwebp.png"
done
ls -l ./*.webp
