#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make-web-icons.sh [VELORIN_ICON]: draws the page's icons (web/page/icons/)
# with the program's own icon tool (default build/window/velorin_icon, built by
# `scripts/build.sh build -- velorin_icon`): a favicon, the two sizes an
# installed web app needs, and both again full-bleed for launchers that mask
# icons. They are kept in the tree so that the web build needs no Qt;
# tests/web/page/icons.mjs checks that they are still what the tool draws.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/window/velorin_icon}
out=web/page/icons
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
"$tool" "$out" 32 192 512
"$tool" "$out" --maskable 192 512
echo "make-web-icons: $(ls "$out" | tr '\n' ' ')"
