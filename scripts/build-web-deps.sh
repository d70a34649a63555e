#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# build-web-deps.sh [DIR]: the C libraries of the web build (zlib, libpng,
# libjpeg-turbo, libtiff, FreeType) compiled to WebAssembly from Debian's own
# source packages, at the versions of the installed -dev packages, with
# Debian's patches applied, as static libraries under DIR (default
# build-web/deps): DIR/prefix/{include,lib}. Done once: a stamp holds the
# versions and this script's checksum, and a later run with the same ones does
# nothing.
#
# The sources come through a private deb-src list (DIR/apt): the system's own
# package lists and caches are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build-web/deps}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
prefix=$dir/prefix

# emcc's optimizer loads acorn from Debian's node modules; Debian's emscripten
# has a frozen cache of its own, so EM_CACHE stays unset.
export NODE_PATH=/usr/share/nodejs
unset EM_CACHE

# The source package of each -dev package the desktop build uses.
DEV_PACKAGES=(zlib1g-dev libpng-dev libjpeg62-turbo-dev libtiff-dev libfreetype-dev)
declare -A source_version
for p in "${DEV_PACKAGES[@]}"; do
  line=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$p" 2>/dev/null) ||
    { echo "build-web-deps: $p is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
  source_version[${line% *}]=${line#* }
done

stamp_text() {
  for s in zlib libpng1.6 libjpeg-turbo tiff freetype; do echo "$s ${source_version[$s]}"; done
  echo "script $(sha256sum "$root/scripts/build-web-deps.sh" | cut -d' ' -f1)"
  emcc --version | sed -n 1p
}
stamp=$prefix/.versions
if [ -f "$stamp" ] && [ "$(grep -v "^built " "$stamp")" = "$(stamp_text)" ]; then
  exit 0
fi
mkdir -p "$prefix/include" "$prefix/lib" "$dir/build" "$dir/src"

# --- sources ---------------------------------------------------------------
# The deb-src entries mirror the system's deb entries (one-line and deb822
# lists alike).
apt_dir=$dir/apt
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
{
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
  done
} > "$apt_dir/sources/web-deps.list"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$apt_dir/sources/$(basename "$f")"
done
APT_OPTIONS=(
  -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "APT::Sandbox::User=root"
)
echo "build-web-deps: reading the source package lists"
apt-get "${APT_OPTIONS[@]}" -qq update

# The installed version when the archive still serves it; else (a security
# update has replaced it since, or its pool is out of reach) the newest one of
# the same upstream release that can be had.
candidates() {  # candidates <source package> <installed version>
  local s=$1 v=$2 available
  available=$(apt-cache "${APT_OPTIONS[@]}" showsrc "$s" | sed -n 's/^Version: //p' | sort -u)
  grep -xF "$v" <<<"$available" || true
  awk -v u="${v%-*}-" -v v="$v" 'index($0, u) == 1 && $0 != v' <<<"$available" | sort -rV
}

cd "$dir/src"
declare -A src_dir
used_versions=()
for s in zlib libpng1.6 libjpeg-turbo tiff freetype; do
  installed=${source_version[$s]}
  v=""
  for c in $(candidates "$s" "$installed"); do
    if [ -f "${s}_${c#*:}.dsc" ] ||
       apt-get "${APT_OPTIONS[@]}" -qq source --download-only "$s=$c" >/dev/null 2>"$dir/src/$s.err"; then
      v=$c; break
    fi
  done
  [ -n "$v" ] || { cat "$dir/src/$s.err" >&2; echo "build-web-deps: no source of $s ${installed%-*} can be had" >&2; exit 1; }
  [ "$v" = "$installed" ] || echo "build-web-deps: $s $installed cannot be had; using $v (same upstream release)"
  used_versions+=("$s $v")
  upstream=${v#*:}            # no epoch in the file names
  dsc=${s}_${upstream}.dsc
  target=$dir/src/$s-$upstream
  if [ ! -d "$target" ]; then
    dpkg-source --no-check -x "$dsc" "$target" >/dev/null
  fi
  src_dir[$s]=$target
done

# --- builds ----------------------------------------------------------------
# Each library is built again only when its version or its options change
# (a marker beside the installed files says which it was built with).
CFLAGS_WASM="-O3"
jobs=$(nproc)
ZLIB_OPTIONS=(-DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include")
JPEG_OPTIONS=(-DJPEG_LIBRARY="$prefix/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$prefix/include")

EMCC_VERSION=$(emcc --version | sed -n 1p)
built() {  # built <name> <what it is built from>: true when up to date
  [ -f "$prefix/.built-$1" ] && [ "$(cat "$prefix/.built-$1")" = "$2 $EMCC_VERSION" ]
}
mark() { echo "$2 $EMCC_VERSION" > "$prefix/.built-$1"; }
log_tail() { tail -30 "$1" >&2; exit 1; }

# configure <name> <source> <cmake options...>
configure() {
  local name=$1 src=$2; shift 2
  echo "build-web-deps: building $name"
  rm -rf "$dir/build/$name"
  emcmake cmake -S "$src" -B "$dir/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$CFLAGS_WASM" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix" "$@" >"$dir/build/$name.log" 2>&1 ||
    log_tail "$dir/build/$name.log"
}
# cmake_build <name> <source> <cmake options...>: configure, build, install
cmake_build() {
  local name=$1 src=$2 key="${source_version_used[$1]} $CFLAGS_WASM ${*:3}"
  built "$name" "$key" && return 0
  configure "$@"
  { cmake --build "$dir/build/$name" -j "$jobs" && cmake --install "$dir/build/$name"; } >>"$dir/build/$name.log" 2>&1 ||
    log_tail "$dir/build/$name.log"
  mark "$name" "$key"
}

declare -A source_version_used
for entry in "${used_versions[@]}"; do source_version_used[${entry% *}]=${entry#* }; done
source_version_used[libpng]=${source_version_used[libpng1.6]}
source_version_used[libjpeg]=${source_version_used[libjpeg-turbo]}

# zlib: its plain C files are all there is to build.
key="${source_version_used[zlib]} $CFLAGS_WASM"
if ! built zlib "$key"; then
  echo "build-web-deps: building zlib"
  z=${src_dir[zlib]}
  rm -rf "$dir/build/zlib" && mkdir -p "$dir/build/zlib"
  (
    cd "$dir/build/zlib"
    for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
      emcc $CFLAGS_WASM -DHAVE_UNISTD_H -DHAVE_STDARG_H -c "$z/$c.c" -o "$c.o"
    done
    rm -f "$prefix/lib/libz.a"
    emar rcs "$prefix/lib/libz.a" ./*.o
  )
  cp "$z/zlib.h" "$z/zconf.h" "$prefix/include/"
  mark zlib "$key"
fi

cmake_build libpng "${src_dir[libpng1.6]}" "${ZLIB_OPTIONS[@]}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_FRAMEWORK=OFF \
  -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON

# libjpeg-turbo: the library alone (its tools take as long again). The size
# checks of the configure steps misread wasm32's 4-byte size_t.
jpeg_options=(-DWITH_SIMD=0 -DENABLE_SHARED=0 -DENABLE_STATIC=1 -DWITH_TURBOJPEG=0 -DSIZE_T=4
  -DWITH_JPEG8=0 -DWITH_ARITH_ENC=1 -DWITH_ARITH_DEC=1)
key="${source_version_used[libjpeg]} $CFLAGS_WASM ${jpeg_options[*]}"
if ! built libjpeg "$key"; then
  configure libjpeg "${src_dir[libjpeg-turbo]}" "${jpeg_options[@]}"
  cmake --build "$dir/build/libjpeg" -j "$jobs" --target jpeg-static >>"$dir/build/libjpeg.log" 2>&1 ||
    log_tail "$dir/build/libjpeg.log"
  cp "$dir/build/libjpeg/libjpeg.a" "$prefix/lib/"
  cp "$dir/build/libjpeg/jconfig.h" "${src_dir[libjpeg-turbo]}"/{jpeglib.h,jmorecfg.h,jerror.h} "$prefix/include/"
  mark libjpeg "$key"
fi

# libtiff with the codecs our decoder reads through zlib and libjpeg: deflate,
# JPEG, old JPEG, and the built-in ones (LZW, PackBits, CCITT, ThunderScan,
# NeXT, LogLuv). The web build lacks those the desktop's libtiff gets from
# further libraries: WebP, ZSTD, LZMA, JBIG and LERC (libdeflate only speeds
# up deflate, which zlib reads the same).
cmake_build tiff "${src_dir[tiff]}" "${ZLIB_OPTIONS[@]}" "${JPEG_OPTIONS[@]}" \
  -DHAVE_SIZEOF_SIZE_T=TRUE -DSIZEOF_SIZE_T=4 \
  -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
  -Dtiff-deprecated=OFF -Dcxx=OFF \
  -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Dlibdeflate=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
  -Djpeg12=OFF -DCMAKE_INSTALL_LIBDIR=lib

# FreeType renders the caption band only: no further libraries.
cmake_build freetype "${src_dir[freetype]}" "${ZLIB_OPTIONS[@]}" \
  -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
  -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON -DCMAKE_INSTALL_LIBDIR=lib

{ stamp_text; printf 'built %s\n' "${used_versions[@]}"; } > "$stamp"
echo "build-web-deps: done ($prefix)"
