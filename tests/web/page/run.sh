#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# run.sh: the page tests, in both browsers one after the other (or the one
# VELORIN_BROWSER names). VELORIN_WEB is the built web folder (default
# build-web/web), VELORIN_CLI the native velorin-cli (default build/cli/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
export VELORIN_WEB=${VELORIN_WEB:-$root/build-web/web}
export VELORIN_CLI=${VELORIN_CLI:-$root/build/cli/velorin-cli}
cd "$root/tests/web/page"
status=0
for browser in ${VELORIN_BROWSER:-chromium firefox}; do
  VELORIN_BROWSER=$browser node --test --test-reporter=tap page.browser.mjs || status=1
done
exit $status
