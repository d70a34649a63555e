#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# build-web.sh [DIR]: the web build. Builds the C libraries from Debian's
# sources (scripts/build-web-deps.sh, once), the engine with emscripten
# through our own CMake files (DIR/engine), and puts the ES module together
# in DIR/web (default DIR: build-web): ready for `npm pack` there.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-web}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
export NODE_PATH=/usr/share/nodejs
unset EM_CACHE

scripts/build-web-deps.sh "$dir/deps"
prefix=$dir/deps/current/prefix
# pkg-config finds the libraries built for the engine and nothing of the
# system's. Where libavif's source could not be had, AVIF is refused.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
avif=ON
[ -f "$prefix/lib/pkgconfig/libavif.pc" ] || avif=OFF

# The caption's font: the file the desktop build draws with (its default).
font=$(sed -n 's/^set(VELORIN_DEFAULT_FONT_FILE \(.*\))$/\1/p' CMakeLists.txt)
if [ ! -f "$font" ]; then
  echo "build-web: the caption font '$font' is missing (fonts-liberation2)" >&2
  exit 1
fi
font_licence=/usr/share/doc/$(dpkg -S "$font" | cut -d: -f1)/copyright

# An engine folder configured for libraries elsewhere keeps their paths in
# its CMake cache (pkg-config's answers, FreeType's folders): configured
# afresh.
cache_file=$dir/engine/CMakeCache.txt
if [ -f "$cache_file" ] && ! grep -qxF "CMAKE_FIND_ROOT_PATH:UNINITIALIZED=$prefix" "$cache_file"; then
  rm -f "$cache_file"
fi

toolchain=$(dirname "$(readlink -f "$(command -v emcc)")")/cmake/Modules/Platform/Emscripten.cmake
[ -f "$toolchain" ] || toolchain=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
# -fexceptions: our errors are C++ exceptions, which emscripten leaves out by
# default (its faster -fwasm-exceptions cannot share a function with the
# libraries' setjmp in this version). -msimd128 is left out: measured on the
# photo benchmark it gained nothing, here or in the libraries, and it would
# shut out browsers without WebAssembly vectors.
flags="-fexceptions"
scripts/build.sh "$dir/engine" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" \
  -DCMAKE_BUILD_TYPE=Release -DVELORIN_WERROR=ON -DVELORIN_GUI=OFF -DVELORIN_TESTS=OFF -DVELORIN_BENCH=OFF \
  -DVELORIN_METAFILES=OFF -DVELORIN_AVIF=$avif -DVELORIN_FONT_FILE=/fonts/LiberationSans-Regular.ttf \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags" \
  -DCMAKE_FIND_ROOT_PATH="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
  -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
  -DPNG_LIBRARY="$prefix/lib/libpng16.a" -DPNG_PNG_INCLUDE_DIR="$prefix/include" \
  -DJPEG_LIBRARY="$prefix/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$prefix/include" \
  -DTIFF_LIBRARY="$prefix/lib/libtiff.a" -DTIFF_INCLUDE_DIR="$prefix/include" \
  -DFREETYPE_LIBRARY="$prefix/lib/libfreetype.a" -DFREETYPE_INCLUDE_DIRS="$prefix/include/freetype2" \
  -- velorin_engine

out=$dir/web
mkdir -p "$out/fonts"
cp web/velorin.js web/settings.js web/velorin.d.ts web/package.json web/README.md "$out/"
cp "$dir/engine/web/engine/velorin-engine.mjs" "$dir/engine/web/engine/velorin-engine.wasm" "$out/"
cp "$font" "$out/fonts/LiberationSans-Regular.ttf"
cp "$font_licence" "$out/fonts/LICENSE-LiberationSans"
scripts/build-web-page.sh "$out" >/dev/null
echo "build-web: $out (the module and the page)"
