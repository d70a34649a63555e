#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# build-web-page.sh [DIR]: puts the page (web/page/) into the built web folder
# DIR (default build-web/web), beside the engine's module that
# scripts/build-web.sh writes there, and makes from it the service worker
# (sw.js) and the page as one file (velorin.html). Serve DIR with
#   node scripts/serve-web.mjs DIR
# (what `./run.sh web` does) and open the address it prints.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-web/web}
mkdir -p "$dir"
if [ ! -f "$dir/velorin.js" ]; then
  echo "build-web-page: $dir/velorin.js is missing: build the engine with scripts/build-web.sh first" >&2
  exit 1
fi

# The page's own files, as web/page/assets.js lists them (the engine's come
# with the engine, the examples from samples/).
mapfile -t listed < <(node --input-type=module \
  -e "for (const f of (await import('$PWD/web/page/assets.js')).PAGE_FILES) console.log(f)")
for file in "${listed[@]}"; do
  if [ -f "web/page/$file" ]; then install -D -m 644 "web/page/$file" "$dir/$file"; fi
done
# The example is the project's own samples (drawn by tools/make_samples.py).
install -D -m 644 samples/visible.png "$dir/examples/landscape.png"
install -D -m 644 samples/invisible.png "$dir/examples/smile.png"

node -e 'process.stdout.write(JSON.stringify({ files: process.argv.slice(1) }, null, 1) + "\n")' \
  "${listed[@]}" > "$dir/page-files.json"
node scripts/build-web-app.mjs "$dir"
echo "build-web-page: the page is in $dir"
