#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Remakes the AVIF test pictures and their reference decodes with Debian's
# libavif tools (package libavif-bin 0.11.1: avifenc with libaom, avifdec with
# dav1d) and heif-convert (libheif-examples 1.15.1), from ../sources/wuffs.
# <name>.decoded-by-avifdec.png is avifdec's decode (8 bits, its default
# conversion); the rotated and mirrored pictures have
# <name>.decoded-by-heif-convert.png, which applies rotation and mirroring
# (avifdec does not).
set -euo pipefail
cd "$(dirname "$0")"
src=../sources/wuffs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
enc() { avifenc --jobs 1 --speed 6 "$@" >/dev/null; }

enc --min 20 --max 30 --yuv 420 "$src/peacock.png" lossy.avif
enc --lossless "$src/peacock.png" lossless.avif
enc --min 10 --max 20 "$src/hippopotamus.masked-with-muybridge.png" alpha.avif
enc --min 10 --max 20 --premultiply "$src/hippopotamus.masked-with-muybridge.png" alpha-premultiplied.avif
enc --min 10 --max 20 --depth 10 "$src/peacock.png" 10-bit.avif
enc --min 10 --max 20 --depth 12 --yuv 420 "$src/peacock.png" 12-bit.avif
enc --min 10 --max 20 --yuv 400 "$src/bricks-gray.png" grey.avif
# An animation: the hippopotamus, then the same picture much rougher.
cwebp -quiet -q 5 "$src/hippopotamus.regular.png" -o "$work/rough.webp"
dwebp -quiet "$work/rough.webp" -o "$work/rough.png"
enc --min 10 --max 20 "$src/hippopotamus.regular.png" "$work/rough.png" animated.avif

for f in lossy lossless alpha alpha-premultiplied 10-bit 12-bit grey animated; do
  avifdec --jobs 1 --depth 8 "$f.avif" "$f.decoded-by-avifdec.png" >/dev/null
done

# Every rotation with every mirroring, losslessly (red, green / blue, yellow
# quadrants, stored as RGB), so that both decoders give the same colours.
python3 ../sources/pngtool.py quadrants "$work/quadrants.png" 16 8
for turns in 0 1 2 3; do
  for mirror in none 0 1; do
    name=irot-$turns-imir-$mirror
    options=(--irot "$turns")
    [ "$mirror" = none ] || options+=(--imir "$mirror")
    enc --lossless "${options[@]}" "$work/quadrants.png" "$name.avif"
    heif-convert --quiet "$name.avif" "$name.decoded-by-heif-convert.png" >/dev/null
  done
done
# A photo turned and mirrored, as a camera might store it.
enc --min 20 --max 30 --irot 1 --imir 1 "$src/peacock.png" photo-irot-1-imir-1.avif
heif-convert --quiet photo-irot-1-imir-1.avif photo-irot-1-imir-1.decoded-by-heif-convert.png >/dev/null
ls -l ./*.avif
