#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# build.sh <build-dir> [cmake options...] [-- targets...]: configure and build
# (every target unless some are named). The folder is configured again only
# when the options differ from the ones it was last given.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
options=() targets=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
  options+=("$1"); shift
done
stamp="$dir/.velorin-options"
if [ ! -f "$dir/CMakeCache.txt" ] || [ "$(cat "$stamp" 2>/dev/null)" != "${options[*]:-}" ]; then
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  echo "${options[*]:-}" > "$stamp"
fi
cmake --build "$dir" -j "$(nproc)" ${targets[@]:+--target "${targets[@]}"}
