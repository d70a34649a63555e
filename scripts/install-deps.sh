#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the programs need.
# Idempotent: packages already present are not touched.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libbenchmark-dev
  qt6-base-dev
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libtiff-dev
  libfreetype-dev libfontconfig-dev fonts-liberation
  libwmf-dev libemf2svg-dev librsvg2-dev
  xvfb xauth
  clang libclang-rt-dev
  xdg-utils valgrind
  chromium firefox-esr nodejs
  dpkg-dev file help2man man-db groff-base desktop-file-utils appstream jq
  # the web build (scripts/build-web.sh) and its benchmark's photos (cjpeg)
  emscripten fontconfig libjpeg-turbo-progs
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
if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Some Node.js builds bring npm along; Debian's comes as a package of its own.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -qq --no-install-recommends npm
fi

# The page tests drive the installed browsers with puppeteer-core, which never
# downloads a browser of its own.
pages="$(dirname "$0")/../tests/pages"
if [ ! -f "$pages/node_modules/.package-lock.json" ] || [ "$pages/package-lock.json" -nt "$pages/node_modules/.package-lock.json" ]; then
  echo "Installing the page tests' npm packages"
  (cd "$pages" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
