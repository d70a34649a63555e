#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# check-package.sh <velorin_*.deb>: checks the Debian package as a user gets it:
# its name and fields, its files, that the unpacked velorin-cli runs on the
# samples, that the desktop entry, metainfo and man pages validate, that
# Debian's own checker (lintian) finds no error and no warning, and that an
# ordinary user's window makes a picture (tests/package/ordinary_user.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$1
fail=0
bad() { echo "package: $*" >&2; fail=1; }

version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "velorin_${version}_${arch}.deb" ] || bad "file name $(basename "$deb"), expected velorin_${version}_${arch}.deb"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || bad "architecture $(dpkg-deb -f "$deb" Architecture)"
[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || bad "section $(dpkg-deb -f "$deb" Section)"
depends=$(dpkg-deb -f "$deb" Depends)
# Worked out by dpkg-shlibdeps from the linked libraries, plus the font.
for d in libc6 libqt6widgets6 libpng16-16 libwebp7 libwebpdemux2 libavif15 libheif1 fonts-liberation; do
  grep -Eq "(^|, )$d( |,|$)" <<<"$depends" || bad "Depends lacks $d: $depends"
done
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 5 ] || bad "description has no long part"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
files=(usr/bin/velorin usr/bin/velorin-cli usr/share/applications/velorin.desktop
       usr/share/metainfo/example.velorin.velorin.metainfo.xml
       usr/share/man/man1/velorin.1.gz usr/share/man/man1/velorin-cli.1.gz
       usr/share/doc/velorin/copyright usr/share/doc/velorin/changelog.gz)
for size in 16 24 32 48 64 128 256; do files+=("usr/share/icons/hicolor/${size}x${size}/apps/velorin.png"); done
for f in "${files[@]}"; do [ -s "$root/$f" ] || bad "missing $f"; done
for p in velorin velorin-cli; do
  if ldd "$root/usr/bin/$p" | grep -q "not found"; then bad "$p: unresolved libraries"; fi
done

cli=$root/usr/bin/velorin-cli
[ "$("$cli" --version)" = "velorin-cli $version" ] || bad "velorin-cli --version: $("$cli" --version)"
mkdir "$root/out"
if "$cli" generate --visible samples/visible.png --invisible samples/invisible.png --out-dir "$root/out" >/dev/null; then
  file -b "$root/out/invisible.png" | grep -q "^PNG image data" || bad "generate wrote no PNG picture"
  grep -q "invisible.png" "$root/out/demo.html" || bad "generate wrote no demo page"
else
  bad "velorin-cli generate failed"
fi

desktop-file-validate "$root/usr/share/applications/velorin.desktop" || bad "desktop entry does not validate"
metainfo=$root/usr/share/metainfo/example.velorin.velorin.metainfo.xml
# The installed tree: the metainfo and that its desktop entry is there.
appstreamcli validate-tree --no-net "$root" || bad "metainfo does not validate"
newest=$(grep -Eo '<release version="[^"]+"' "$metainfo" | head -n 1 | cut -d'"' -f2 || true)
[ "$newest" = "$version" ] || bad "newest release in the metainfo is $newest, the package is $version"

for page in velorin velorin-cli; do
  # groff's warnings (bad requests, lines that do not fit) go to stderr.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
             man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || bad "man page $page: $warnings"
done
# Every option of --help is in the page.
text=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/velorin-cli.1.gz" 2>/dev/null || true)
for o in $("$cli" --help | grep -Eo -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "$o" <<<"$text" || bad "man page velorin-cli lacks $o"
done

grep -q '^License: GPL-2+$' "$root/usr/share/doc/velorin/copyright" || bad "the copyright file names no GPL-2+ licence"
[ "$(zcat "$root/usr/share/doc/velorin/changelog.gz" | head -n 1 | cut -d' ' -f2)" = "($version)" ] ||
  bad "the changelog's newest entry is not $version"

# Informational tags may stay; errors and warnings may not.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" || bad "lintian found errors or warnings"

tests/package/ordinary_user.sh "$deb" || bad "the ordinary user's run failed"

[ $fail -eq 0 ] && echo "package: $(basename "$deb") checked"
exit $fail
