#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing, builds the two programs, and runs one: the window
# when a display is present, otherwise the command-line generator on the samples.
# `./run.sh web [--port N]` instead builds the page and its engine
# (build-web/web) and serves them on 127.0.0.1, printing the address to open.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
if [ "${1:-}" = web ]; then
  shift
  scripts/build-web.sh build-web
  exec node scripts/serve-web.mjs build-web/web "$@"
fi
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -- velorin velorin-cli

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/window/velorin "$@"
fi
mkdir -p out
build/cli/velorin-cli generate --visible samples/visible.png --invisible samples/invisible.png --out-dir out
echo "Result: $(pwd)/out/invisible.png"
echo "Open $(pwd)/out/reveal.html in a browser and press CTRL+A (or tap the picture) to see the hidden picture."
