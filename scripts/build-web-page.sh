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

# Every file the page needs, relative to DIR: the one list that the service
# worker keeps for offline use and the one file carries inside.
PAGE_FILES=(
  index.html page.css app.css boot.js page.js app.js worker.js
  velorin.js velorin-engine.mjs velorin-engine.wasm fonts/LiberationSans-Regular.ttf
  manifest.webmanifest
  icons/velorin-32.png icons/velorin-192.png icons/velorin-512.png
  icons/velorin-maskable-192.png icons/velorin-maskable-512.png
  examples/landscape.png examples/smile.png
)

install -m 644 web/page/index.html web/page/page.css web/page/app.css web/page/boot.js web/page/page.js \
  web/page/app.js web/page/worker.js web/page/manifest.webmanifest "$dir/"
install -d "$dir/icons" "$dir/examples"
install -m 644 web/page/icons/*.png "$dir/icons/"
# The example is the project's own samples (drawn by tools/make_samples.py).
install -m 644 samples/visible.png "$dir/examples/landscape.png"
install -m 644 samples/invisible.png "$dir/examples/smile.png"

node -e 'process.stdout.write(JSON.stringify({ files: process.argv.slice(1) }, null, 1) + "\n")' \
  "${PAGE_FILES[@]}" > "$dir/page-files.json"
node scripts/build-web-app.mjs "$dir"
echo "build-web-page: the page is in $dir"
