#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is missing, builds, and runs every test: a normal build (whose
# Debian package is checked too), valgrind over the replay programs, the imaging
# and composer tests with the plain C++ kernels, the imaging, writers, import
# and core tests under ThreadSanitizer, and everything again under
# AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

status=0
failed() { echo "=== $1: FAILED"; status=1; }
# run_pass <name> <dir> <ctest options> <build.sh options...>
run_pass() {
  local name=$1 dir=$2 ctest_options=$3; shift 3
  echo "=== $name: build ($dir)"
  scripts/build.sh "$dir" "$@"
  echo "=== $name: tests"
  # shellcheck disable=SC2086
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600 $ctest_options) || failed "$name"
}

export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

run_pass "normal" build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_WERROR=ON

echo "=== package"
rm -f build/velorin_*.deb
if (cd build && cpack -G DEB >/dev/null); then
  scripts/check-package.sh build/velorin_*.deb || failed "package"
else
  failed "package: cpack"
fi

# valgrind's memcheck over the replay programs: it sees bad reads inside the C
# libraries, which the sanitizer pass does not instrument. The build lists them
# (CTest label `replay`), each with the folders it replays.
echo "=== valgrind: replays"
replays=$(ctest --test-dir build -L replay --show-only=json-v1 |
          jq -r '.tests[] | if .command then .command | @sh else error("\(.name): not built") end') ||
  failed "valgrind: listing the replay programs"
[ -n "$replays" ] || failed "valgrind: no replay programs listed"
echo "=== valgrind: $(grep -c . <<<"$replays") replay programs"
while read -r line; do
  [ -n "$line" ] || continue
  eval "replay=($line)"
  # valgrind reports on fd 3; the replay's own list of files is dropped.
  # Shorter translation blocks: dav1d's vector code (AVIF) exhausts VEX's
  # temporary storage at the default of 50 instructions.
  if ! valgrind -q --vex-guest-max-insns=25 --log-fd=3 --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
      "${replay[@]}" 3>&2 >/dev/null 2>&1; then
    failed "valgrind: $(basename "${replay[0]}")"
  fi
done <<<"$replays"

# This machine's processor may pick the vector kernels; the plain ones are
# tested here in a small build of just their tests.
run_pass "plain kernels" build-plain "-L ^(imaging|core)$" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORIN_WERROR=ON \
  -DVELORIN_PLAIN_KERNELS=ON -DVELORIN_GUI=OFF -DVELORIN_BENCH=OFF -- tests_imaging tests_core
if nm -C build-plain/imaging/libvelorin_imaging.a | grep -q 'vbmi::Available'; then
  failed "plain kernels: the vector kernels are still built"
fi

# Several generations run at once in one process (tests/core); ThreadSanitizer
# watches everything they share (a race fails its test with exit code 66).
TSAN_OPTIONS=allocator_may_return_null=1 \
  run_pass "threads" build-tsan "-L ^(imaging|writers|import|core)$" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELORIN_WERROR=ON -DVELORIN_TSAN=ON -DVELORIN_GUI=OFF -DVELORIN_BENCH=OFF -- tests_imaging tests_writers \
  tests_import tests_core

run_pass "sanitizers" build-asan "" -DCMAKE_BUILD_TYPE=Debug -DVELORIN_WERROR=ON -DVELORIN_SANITIZE=ON -DVELORIN_BENCH=OFF

# The web build: the engine compiled with emscripten, its ES module tested in
# Node against the command line of the normal build.
echo "=== web: build (build-web)"
if scripts/build-web.sh build-web; then
  echo "=== web: tests"
  VELORIN_CLI="$PWD/build/cli/velorin-cli" VELORIN_WEB_MODULE="$PWD/build-web/web/velorin.js" \
    node --test tests/web/ || failed "web"
  echo "=== web: the page in Chromium and Firefox"
  VELORIN_WEB="$PWD/build-web/web" VELORIN_CLI="$PWD/build/cli/velorin-cli" tests/web/page/run.sh || failed "web: page"
else
  failed "web: build"
fi

if [ $status -ne 0 ]; then
  echo "Some tests failed."
fi
exit $status
