#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs every Debian package the build, the tests and the programs need.
# Idempotent: packages already present are not touched.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config meson
  googletest libgtest-dev libbenchmark-dev
  qt6-base-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libtiff-dev
  libfreetype-dev fonts-liberation fonts-liberation2
  libwmf-dev libemf2svg-dev librsvg2-dev
  xvfb xauth
  clang libclang-rt-dev
  xdg-utils valgrind
  chromium firefox-esr nodejs
  dpkg-dev file help2man man-db groff-base desktop-file-utils appstream jq lintian
  xdotool passwd
  # a window manager's frames, for looking at the window under Xvfb by hand
  openbox
  # the web build (scripts/build-web.sh) and its benchmark's photos (cjpeg)
  emscripten fontconfig libjpeg-turbo-progs
  # WebP, AVIF and HEIF pictures, and the libraries' own encoders and decoders
  # that make and check the test pictures
  libwebp-dev libavif-dev libheif-dev
  webp libavif-bin libheif-examples
  # the versions the web build compiles its AV1, HEVC and libyuv copies at
  # (scripts/build-web-deps.sh asks for them by name)
  libdav1d-dev libde265-dev libyuv0
  # a Chinese font, so that the page's Chinese is drawn (and measured) in the
  # page tests' browsers rather than as empty boxes
  fonts-wqy-microhei
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Another apt run (the desktop's automatic updates, on a freshly booted
# machine) may hold the package manager's locks: wait for it instead of failing.
LOCK_WAIT=${VELORIN_APT_LOCK_WAIT:-300}  # seconds
LOCK_POLL=${VELORIN_APT_LOCK_POLL:-5}
apt_install() {
  $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" install -y -qq --no-install-recommends "$@"
}
# The lists' lock is not covered by the timeout above: try again while it is held.
apt_update() {
  local waited=0 log status
  log=$(mktemp)
  while true; do
    status=0
    $SUDO apt-get -o DPkg::Lock::Timeout="$LOCK_WAIT" update -qq 2>"$log" || status=$?
    if [ "$status" -eq 0 ]; then cat "$log" >&2; rm -f "$log"; return 0; fi
    if ! grep -qiE 'could not get lock|unable to lock' "$log" || [ "$waited" -ge "$LOCK_WAIT" ]; then
      cat "$log" >&2; rm -f "$log"; return "$status"
    fi
    if [ "$waited" -eq 0 ]; then echo "Waiting for another package manager run to finish..." >&2; fi
    sleep "$LOCK_POLL"
    waited=$((waited + LOCK_POLL))
  done
}

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_update
  apt_install "${missing[@]}"
fi
# Some Node.js builds bring npm along; Debian's comes as a package of its own.
if ! command -v npm >/dev/null 2>&1; then
  apt_install npm
fi

# The page tests drive the installed browsers with puppeteer-core, which never
# downloads a browser of its own.
pages="$(dirname "$0")/../tests/pages"
if [ ! -f "$pages/node_modules/.package-lock.json" ] || [ "$pages/package-lock.json" -nt "$pages/node_modules/.package-lock.json" ]; then
  echo "Installing the page tests' npm packages"
  (cd "$pages" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
