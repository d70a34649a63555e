#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# run.sh: the page tests, in both browsers one after the other (or the one
# VELORIN_BROWSER names), and the app's build checks once. VELORIN_WEB is the
# built web folder (default build-web/web), VELORIN_CLI the native velorin-cli
# (default build/cli/), VELORIN_ICON the icon tool (default build/window/).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
export VELORIN_WEB=${VELORIN_WEB:-$root/build-web/web}
export VELORIN_CLI=${VELORIN_CLI:-$root/build/cli/velorin-cli}
export VELORIN_ICON=${VELORIN_ICON:-$root/build/window/velorin_icon}
cd "$root/tests/web/page"
status=0
node --test --test-reporter=tap app-build.mjs || status=1
for browser in ${VELORIN_BROWSER:-chromium firefox}; do
  VELORIN_BROWSER=$browser node --test --test-reporter=tap page.browser.mjs app.browser.mjs language.browser.mjs || status=1
done
exit $status
