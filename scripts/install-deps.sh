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
  dpkg-dev file help2man man-db groff-base desktop-file-utils appstream jq
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
