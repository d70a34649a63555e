#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# build-web-page.sh [DIR]: puts the page (web/page/) into the built web folder
# DIR (default build-web/web), beside the engine's module that
# scripts/build-web.sh writes there. Serve DIR, e.g.
#   cd DIR && python3 -m http.server --bind 127.0.0.1 8000
# and open http://127.0.0.1:8000/ .
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-web/web}
mkdir -p "$dir"
# The page's own files, as web/page/assets.js lists them (the others come
# with the engine).
mapfile -t listed < <(node --input-type=module \
  -e "for (const f of (await import('$PWD/web/page/assets.js')).PAGE_FILES) console.log(f)")
for file in "${listed[@]}"; do
  if [ -f "web/page/$file" ]; then install -m 644 "web/page/$file" "$dir/"; fi
done
if [ ! -f "$dir/velorin.js" ]; then
  echo "build-web-page: $dir/velorin.js is missing: build the engine with scripts/build-web.sh first" >&2
  exit 1
fi
echo "build-web-page: the page is in $dir"
