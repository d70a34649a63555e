#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program: the window when a
# display is present, otherwise the command-line generator on the samples.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/app/window/velorin ]; then
  exec build/app/window/velorin "$@"
fi
if [ -x build/app/cli/velorin-cli ]; then
  mkdir -p out
  build/app/cli/velorin-cli generate --visible samples/visible.png --invisible samples/invisible.png --out-dir out
  echo "Result: $(pwd)/out/invisible.png and $(pwd)/out/demo.html"
  exit 0
fi
echo "Built. The window and the command-line generator are not there yet; nothing to run." >&2
exit 1
