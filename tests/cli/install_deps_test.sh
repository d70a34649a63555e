#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# scripts/install-deps.sh against a package manager whose lock another run
# holds: it waits for the lock instead of failing at once. apt-get, dpkg-query,
# sudo and npm are stand-ins on PATH; nothing is installed.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin="$work/bin"
mkdir -p "$bin"
failures=0 passed=0

# Every package is installed but jq.
cat > "$bin/dpkg-query" <<'X'
#!/bin/sh
for a; do last=$a; done
[ "$last" = jq ] && exit 1
printf 'install ok installed'
X
# "update" fails as a held lock does until $work/free-after attempts were made.
cat > "$bin/apt-get" <<X
#!/bin/sh
echo "\$*" >> "$work/calls"
case " \$* " in
  *" update "*)
    n=\$(grep -cw update "$work/calls")
    if [ "\$n" -le "\$(cat "$work/free-after")" ]; then
      echo "\$(cat "$work/message")" >&2
      exit 100
    fi ;;
esac
exit 0
X
printf '#!/bin/sh\nexec "$@"\n' > "$bin/sudo"
printf '#!/bin/sh\nexit 0\n' > "$bin/npm"
chmod +x "$bin"/*

run() {  # free-after message wait -> exit status; calls in $work/calls
  : > "$work/calls"
  echo "$1" > "$work/free-after"
  echo "$2" > "$work/message"
  PATH="$bin:$PATH" VELORIN_APT_LOCK_WAIT="$3" VELORIN_APT_LOCK_POLL=1 bash "$script" > "$work/out" 2>&1
}
check() {  # name condition...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else echo "FAIL: $name"; cat "$work/out"; failures=$((failures + 1)); fi
}
updates() { grep -cw update "$work/calls"; }
lock="E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)"

# The lists' lock is free after two tries: the run waits and installs.
run 2 "$lock" 30; status=$?
check "waits for the lists' lock" test "$status" -eq 0
check "tries until the lock is free" test "$(updates)" -eq 3
check "install waits for dpkg's lock" grep -q -- '-o DPkg::Lock::Timeout=30 install .*jq' "$work/calls"
check "says that it waits" grep -q 'Waiting for another package manager' "$work/out"

# A lock held for good: it gives up after the wait, with apt's message.
run 99 "$lock" 2; status=$?
check "gives up after the wait" test "$status" -ne 0
check "shows apt's message" grep -q 'Could not get lock' "$work/out"
check "installs nothing then" test "$(grep -cw install "$work/calls")" -eq 0

# Any other failure is not waited for.
run 99 "E: The repository is not signed." 30; status=$?
check "other failures end at once" test "$status" -ne 0
check "one try only" test "$(updates)" -eq 1

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
