#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs them.
#
#   scripts/fuzz.sh build                          configure and build every target
#   scripts/fuzz.sh run <target> [seconds] [seed folders...]
#   scripts/fuzz.sh all [seconds]                  every target, two at a time
#
# Targets: gif bmp ico pcx tga jpeg png tiff wmf emf webp avif heif loader roundtrip.
# Environment: BUILD_DIR (default build-libfuzzer), JOBS (parallel targets, 2).
# New inputs go to $BUILD_DIR/fuzz-corpus/<target>/, findings (crash-*, leak-*,
# timeout-*, oom-*) to $BUILD_DIR/fuzz-findings/<target>/, logs to
# $BUILD_DIR/fuzz-logs/. Keep a finding as a named file under
# tests/data/crashers/<target>/ so every test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-libfuzzer}
JOBS=${JOBS:-2}
TARGETS=(gif bmp ico pcx tga jpeg png tiff wmf emf webp avif heif loader roundtrip)

install_clang() {
  local missing=()
  for p in clang libclang-rt-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  install_clang
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    # GCC-only warning names in our pragmas are no error for clang.
    CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELORIN_FUZZ=ON -DVELORIN_GUI=OFF -DVELORIN_BENCH=OFF >/dev/null
  fi
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${TARGETS[@]/#/fuzz_}"
}

max_len() {
  case $1 in
    wmf|emf|roundtrip) echo 16384 ;;
    *) echo 65536 ;;
  esac
}

run() {
  local target=$1 seconds=${2:-600}; shift 2 || shift $#
  local work="$BUILD_DIR/fuzz-corpus/$target" findings="$BUILD_DIR/fuzz-findings/$target"
  mkdir -p "$work" "$findings" "$BUILD_DIR/fuzz-logs"
  local seeds=()
  for d in "fuzz/corpus/$target" "tests/data/crashers/$target" "$@"; do [ -d "$d" ] && seeds+=("$d"); done
  local log="$BUILD_DIR/fuzz-logs/$target.log" execs=0 end=$((SECONDS + seconds)) left
  : > "$log"
  echo 0 > "$log.execs"
  echo "fuzz_$target: ${seconds}s, log $log"
  # One process at a time, restarted after each finding until the time is up:
  # -fork=1 re-reads the corpus for every job and ran ten times slower here.
  while left=$((end - SECONDS)); [ "$left" -gt 0 ]; do
    ASAN_OPTIONS=allocator_may_return_null=0:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$BUILD_DIR/fuzz/fuzz_$target" "$work" "${seeds[@]}" -max_total_time="$left" -rss_limit_mb=2048 \
      -timeout=5 -max_len="$(max_len "$target")" -artifact_prefix="$findings/" -print_final_stats=1 \
      > "$log.run" 2>&1 || true
    cat "$log.run" >> "$log"
    # stat::number_of_executed_units counts this run's executions, finding or not.
    # (printed again after a leak report at exit: take the last)
    local n; n=$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log.run" | tail -n 1 | grep -Eo '[0-9]+$' || true)
    [ -z "$n" ] && n=$(grep -Eo '^#[0-9]+' "$log.run" | tail -n 1 | tr -d '#' || true)
    execs=$((execs + ${n:-0}))
    echo "$execs" > "$log.execs"
  done
  rm -f "$log.run"
  summary "$target"
}

summary() {
  local target=$1 log="$BUILD_DIR/fuzz-logs/$1.log"
  local execs; execs=$(cat "$log.execs" 2>/dev/null || echo 0)
  local found; found=$(find "$BUILD_DIR/fuzz-findings/$target" -type f | wc -l)
  echo "fuzz_$target: $execs executions, $found findings in $BUILD_DIR/fuzz-findings/$target"
}

case ${1:-} in
  build) build ;;
  run) shift; run "$@" ;;
  all)
    build
    seconds=${2:-600}
    printf '%s\n' "${TARGETS[@]}" | xargs -P "$JOBS" -I{} "$0" run {} "$seconds"
    ;;
  *) sed -n '2,15p' "$0"; exit 2 ;;
esac
