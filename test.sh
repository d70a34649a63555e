#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test twice: a normal build
# and one under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

status=0
run_pass() {
  local name=$1 dir=$2; shift 2
  echo "=== $name: build ($dir)"
  scripts/build.sh "$dir" "$@"
  echo "=== $name: tests"
  if ! (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 600); then
    echo "=== $name: FAILED"
    status=1
  fi
}

export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen

run_pass "normal" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# valgrind's memcheck over the decoder replays: it sees bad reads inside the C
# libraries, which the sanitizer pass does not instrument.
echo "=== valgrind: decoder replays"
for t in gif bmp ico pcx tga jpeg png tiff wmf emf loader roundtrip; do
  # valgrind reports on fd 3; the replay's own list of files is dropped.
  if ! valgrind -q --log-fd=3 --error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
      build/fuzz/fuzz_$t tests/data/crashers/$t fuzz/corpus/$t 3>&2 >/dev/null 2>&1; then
    echo "=== valgrind: fuzz_$t FAILED"
    status=1
  fi
done

run_pass "sanitizers" build-asan -DCMAKE_BUILD_TYPE=Debug -DVELORIN_SANITIZE=ON -DVELORIN_BENCH=OFF

if [ $status -ne 0 ]; then
  echo "Some tests failed."
fi
exit $status
