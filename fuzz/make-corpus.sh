#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Rebuilds fuzz/corpus/ from the public test suites (see corpus/README.md):
# small files only, a few dozen per format. Run from anywhere:
#   fuzz/make-corpus.sh /path/to/testdata
set -euo pipefail
src=${1:?usage: make-corpus.sh <testdata folder>}
out=$(cd "$(dirname "$0")" && pwd)/corpus
maxsize=16k

pick() {  # pick <format> <max files> <find arguments...>
  local fmt=$1 max=$2; shift 2
  mkdir -p "$out/$fmt"
  local files; mapfile -t files < <(find "$@" -type f -size -$maxsize -print | sort)
  for f in "${files[@]:0:$max}"; do
    local suite=${f#"$src"/}; suite=${suite%%/*}
    local name; name=$(basename "$f" | tr '=,+' '___')
    case $f in *fuzz_images/*) name="fuzz-$(basename "$(dirname "$f")")-$name";; esac
    cp "$f" "$out/$fmt/${suite}--$name"
  done
}

rm -rf "$out"/{gif,bmp,ico,pcx,tga,jpeg,png,tiff,wmf,emf}
pick gif 40 "$src/giflib-tests/pic" "$src/wuffs-testdata/test/data" -name '*.gif'
pick bmp 40 "$src/bmpsuite/g" "$src/bmpsuite/q" "$src/bmpsuite/b" -name '*.bmp'
pick ico 20 "$src/image-rs-tga-ico/tests" "$src/pillow-tga-pcx-ico-wmf/Tests" \( -name '*.ico' -o -name '*.cur' \)
pick pcx 10 "$src/pillow-tga-pcx-ico-wmf/Tests" \( -name '*.pcx' -o -name 'pcx_overrun*.bin' \)
# The Truevision conformance files (tga/testsuite) stay out of the project.
pick tga 30 "$src/pillow-tga-pcx-ico-wmf/Tests" "$src/image-rs-tga-ico/tests/regression" -name '*.tga'
pick jpeg 20 "$src/wuffs-testdata/test/data" "$src/bmpsuite" \( -name '*.jpeg' -o -name '*.jpg' \)
pick png 40 "$src/pngsuite/png" -name '*.png' \( -name 'b*' -o -name 'x*' -o -name 'z*' -o -name 'f*' -o -name 'c*' \)
pick tiff 20 "$src/libtiff-test-images/test/images" \( -name '*.tif' -o -name '*.tiff' \)
pick tiff 12 "$src/image-tiff-tests/tests/images" -maxdepth 1 \( -name '*.tif' -o -name '*.tiff' \)
pick tiff 2 "$src/wuffs-testdata/test/data" -name '*.tiff'
for kind in divide_by_zero inf_loop oom_crash oor_panic; do
  pick tiff 3 "$src/image-tiff-tests/tests/fuzz_images/$kind"
done
pick wmf 5 "$src/pillow-tga-pcx-ico-wmf/Tests" -name '*.wmf'
pick emf 5 "$src/pillow-tga-pcx-ico-wmf/Tests" -name '*.emf'
pick wmf 12 "$src/metafiles/libwmf-examples" -name '*.wmf'
# Only EMF files without text: librsvg draws text through pango, whose
# fontconfig caches valgrind and LeakSanitizer report as lost at exit.
pick emf 16 "$src/metafiles/libemf2svg" -regextype posix-extended \
  -regex '.*/(bad_corrupted_2014-12-02-2154[0-9]+|test-(008|010|012|026|028|030|034|092|104|124|132|134|153))\.emf'

# WebP, AVIF, HEIF: the project's own test pictures (tests/data/<format>, made
# with Debian's encoders from public-domain photos).
tests=$(cd "$(dirname "$0")/../tests/data" && pwd)
rm -rf "$out"/{webp,avif,heif}
mkdir -p "$out"/{webp,avif,heif}
cp "$tests"/webp/*.webp "$out/webp/"
cp "$tests"/avif/*.avif "$out/avif/"
cp "$tests"/heif/*.heic "$out/heif/"

# The loader target: first byte picks the file name (see LoaderFuzzer.cpp).
rm -rf "$out/loader" "$out/roundtrip"
mkdir -p "$out/loader" "$out/roundtrip"
for pair in gif:0 png:1 jpeg:2 tga:6 pcx:8 tiff:10 bmp:11 ico:12 emf:13 wmf:14 webp:24 avif:25 heif:26; do
  fmt=${pair%%:*}; index=${pair##*:}
  mapfile -t files < <(ls "$out/$fmt" | head -n 3)
  for f in "${files[@]}"; do
    { printf "\\$(printf '%03o' "$index")"; cat "$out/$fmt/$f"; } > "$out/loader/$fmt--$f"
  done
done
# The round trip: width byte, height byte, pixel bytes (repeated to fill).
python3 - "$out/roundtrip" <<'PY'
import random, sys
rng = random.Random(8)
for i, (w, h, n) in enumerate([(0, 0, 3), (1, 0, 1), (63, 63, 200), (15, 7, 48), (0x80 | 31, 20, 500), (5, 40, 16)]):
    open(f"{sys.argv[1]}/size-{(w & 63) + 1}x{h + 1}-{i}", "wb").write(bytes([w, h]) + bytes(rng.randrange(256) for _ in range(n)))
PY
du -sh "$out"/*
