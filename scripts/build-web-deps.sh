#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# build-web-deps.sh [DIR]: the C libraries of the web build compiled to
# WebAssembly from Debian's own source packages, at the versions of the
# installed -dev packages, with Debian's patches applied: zlib, libpng,
# libjpeg-turbo, libtiff, FreeType, libwebp (with demux), libde265, libheif
# (HEIF with libde265), and for AVIF dav1d, libyuv and libavif. Static
# libraries with their headers and pkg-config files, in DIR/current/prefix
# (default DIR: build-web/deps).
#
# The result is built once per set of source versions, this script and
# emscripten's version, and kept outside the clone in
#   ${VELORIN_WEB_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velorin/web-deps}/KEY/
# which DIR/current then links to. A fresh clone finds it there; a build that
# is missing happens in DIR (sources, build trees and a staging prefix, each
# library built again only when its version or options change) and moves
# into the cache in one rename, so that a run that dies or runs beside
# another never leaves a half entry. Delete the cache folder to drop it.
# (The link is not DIR/prefix, where this script once installed: an older
# checkout's copy of it would install through the link into the cache.)
#
# The sources come through a private deb-src list (DIR/apt): the system's own
# package lists and caches are never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build-web/deps}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
cache=${VELORIN_WEB_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velorin/web-deps}

# emcc's optimizer loads acorn from Debian's node modules; Debian's emscripten
# has a frozen cache of its own, so EM_CACHE stays unset.
export NODE_PATH=/usr/share/nodejs
unset EM_CACHE

# Each source package, in build order, and the installed package whose
# version it is built at: the -dev package, or for libyuv the library that
# Debian's libavif links.
SOURCES=(zlib libpng1.6 libjpeg-turbo tiff freetype libwebp libde265 libheif dav1d libyuv libavif)
declare -A version_of=(
  [zlib]=zlib1g-dev [libpng1.6]=libpng-dev [libjpeg-turbo]=libjpeg62-turbo-dev [tiff]=libtiff-dev
  [freetype]=libfreetype-dev [libwebp]=libwebp-dev [libde265]=libde265-dev [libheif]=libheif-dev
  [dav1d]=libdav1d-dev [libyuv]=libyuv0 [libavif]=libavif-dev
)
declare -A source_version
for s in "${SOURCES[@]}"; do
  p=${version_of[$s]}
  line=$(dpkg-query -W -f='${source:Package} ${source:Version}' "$p" 2>/dev/null) ||
    { echo "build-web-deps: $p is not installed (scripts/install-deps.sh installs it)" >&2; exit 1; }
  [ "${line% *}" = "$s" ] || { echo "build-web-deps: $p comes from ${line% *}, not $s" >&2; exit 1; }
  source_version[$s]=${line#* }
done

EMCC_VERSION=$(emcc --version | sed -n 1p)
stamp_text() {
  for s in "${SOURCES[@]}"; do echo "$s ${source_version[$s]}"; done
  echo "script $(sha256sum "$root/scripts/build-web-deps.sh" | cut -d' ' -f1)"
  echo "$EMCC_VERSION"
}
entry_key=$(stamp_text | sha256sum | cut -c1-16)
entry=$cache/$entry_key

# use_entry: DIR/current points at the cache entry.
use_entry() {
  ln -sfn "$entry" "$dir/current"
  sed -n 's/^missing /build-web-deps: left out (its source cannot be had): /p' "$entry/prefix/.versions" >&2
  echo "build-web-deps: $entry"
}
if [ -f "$entry/prefix/.versions" ]; then
  use_entry
  exit 0
fi

# One build at a time per entry and per DIR: a second run waits for the
# first, then finds its entry.
mkdir -p "$cache"
exec 9>"$cache/.lock-$entry_key"
flock 9
if [ -f "$entry/prefix/.versions" ]; then
  use_entry
  exit 0
fi
exec 8>"$dir/.lock"
flock 8

stage=$dir/stage
mkdir -p "$stage/include" "$stage/lib" "$dir/build" "$dir/src"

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

# have_source <.dsc file>: it and every file it lists are here (a failed
# download may leave some).
have_source() {
  [ -f "$1" ] || return 1
  local f
  while read -r f; do [ -f "$f" ] || return 1; done < <(sed -n '/^Files:/,/^[^ ]/s/^ [0-9a-f]\{32\} [0-9]* //p' "$1")
}

# fetch <source package>: downloads and unpacks it (src_dir, used_version);
# false when no source of its upstream release can be had.
declare -A src_dir used_version
fetch() {
  local s=$1 installed=${source_version[$1]} v="" c upstream target
  for c in $(candidates "$s" "$installed"); do
    if have_source "${s}_${c#*:}.dsc" ||
       apt-get "${APT_OPTIONS[@]}" -qq source --download-only "$s=$c" >/dev/null 2>"$dir/src/$s.err"; then
      v=$c; break
    fi
  done
  if [ -z "$v" ]; then
    cat "$dir/src/$s.err" >&2 2>/dev/null || true
    return 1
  fi
  [ "$v" = "$installed" ] || echo "build-web-deps: $s $installed cannot be had; using $v (same upstream release)"
  used_version[$s]=$v
  upstream=${v#*:}            # no epoch in the file names
  target=$dir/src/$s-$upstream
  if [ ! -d "$target" ]; then
    rm -rf "$target.new"
    dpkg-source --no-check -x "${s}_${upstream}.dsc" "$target.new" >/dev/null
    mv "$target.new" "$target"
  fi
  src_dir[$s]=$target
}

# AVIF (dav1d, libyuv and libavif) is the one part the web build can do
# without: when libavif's source cannot be had, the engine is built without
# it and refuses AVIF pictures saying so; everything else must be there.
cd "$dir/src"
missing=()
with_avif=1
if ! fetch libavif; then
  echo "build-web-deps: WARNING: no source of libavif ${source_version[libavif]%-*} can be had: the web build reads no AVIF" >&2
  missing=(libavif)
  with_avif=0
fi
for s in "${SOURCES[@]}"; do
  case $s in libavif) continue ;; dav1d | libyuv) [ $with_avif = 1 ] || continue ;; esac
  fetch "$s" || { echo "build-web-deps: no source of $s ${source_version[$s]%-*} can be had" >&2; exit 1; }
done

# --- builds ----------------------------------------------------------------
# Each library is built again only when its version or its options change
# (a marker in the staging prefix says which it was built with).
CFLAGS_WASM="-O3"
# The C++ libraries keep their exceptions, as natively: libheif turns a
# failed allocation into its own error, and unwinding runs their destructors.
CXXFLAGS_WASM="-O3 -fexceptions"
jobs=$(nproc)
ZLIB_OPTIONS=(-DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include")
JPEG_OPTIONS=(-DJPEG_LIBRARY="$stage/lib/libjpeg.a" -DJPEG_INCLUDE_DIR="$stage/include")
# pkg-config finds what is built here and nothing of the system's (emcmake
# leaves it looking there, and libheif would take the desktop's gdk-pixbuf).
export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig PKG_CONFIG_PATH=

built() {  # built <name> <what it is built from>: true when up to date
  [ -f "$stage/.built-$1" ] && [ "$(cat "$stage/.built-$1")" = "$2 $EMCC_VERSION" ]
}
mark() { echo "$2 $EMCC_VERSION" > "$stage/.built-$1"; }
log_tail() { tail -30 "$1" >&2; exit 1; }

# configure <name> <source> <cmake options...>
configure() {
  local name=$1 src=$2; shift 2
  echo "build-web-deps: building $name"
  rm -rf "$dir/build/$name"
  emcmake cmake -S "$src" -B "$dir/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="$CFLAGS_WASM" -DCMAKE_CXX_FLAGS_RELEASE="$CXXFLAGS_WASM" \
    -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_FIND_ROOT_PATH="$stage" "$@" >"$dir/build/$name.log" 2>&1 ||
    log_tail "$dir/build/$name.log"
}
# cmake_build <name> <source package> <cmake options...>: configure, build, install
cmake_build() {
  local name=$1 s=$2; shift 2
  local key="${used_version[$s]} $CFLAGS_WASM $CXXFLAGS_WASM $*"
  built "$name" "$key" && return 0
  configure "$name" "${src_dir[$s]}" "$@"
  { cmake --build "$dir/build/$name" -j "$jobs" && cmake --install "$dir/build/$name"; } >>"$dir/build/$name.log" 2>&1 ||
    log_tail "$dir/build/$name.log"
  mark "$name" "$key"
}
# edit <file> <sed script> <text that must be gone after it>: a change to a
# library's source (the unpacked tree is kept, so the change is idempotent).
edit() {
  sed -i "$2" "$1"
  if grep -qF -- "$3" "$1"; then echo "build-web-deps: could not change $1" >&2; exit 1; fi
}

# zlib: its plain C files are all there is to build.
key="${used_version[zlib]} $CFLAGS_WASM"
if ! built zlib "$key"; then
  echo "build-web-deps: building zlib"
  z=${src_dir[zlib]}
  rm -rf "$dir/build/zlib" && mkdir -p "$dir/build/zlib"
  (
    cd "$dir/build/zlib"
    for c in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate inftrees trees uncompr zutil; do
      emcc $CFLAGS_WASM -DHAVE_UNISTD_H -DHAVE_STDARG_H -c "$z/$c.c" -o "$c.o"
    done
    rm -f "$stage/lib/libz.a"
    emar rcs "$stage/lib/libz.a" ./*.o
  )
  cp "$z/zlib.h" "$z/zconf.h" "$stage/include/"
  mkdir -p "$stage/lib/pkgconfig"
  zlib_version=${used_version[zlib]#*:}
  zlib_version=${zlib_version%%-*}
  sed -e "s|@prefix@|$stage|; s|@exec_prefix@|\${prefix}|; s|@libdir@|\${prefix}/lib|" \
    -e "s|@sharedlibdir@|\${libdir}|; s|@includedir@|\${prefix}/include|; s|@VERSION@|$zlib_version|" \
    "$z/zlib.pc.in" > "$stage/lib/pkgconfig/zlib.pc"
  mark zlib "$key"
fi

cmake_build libpng libpng1.6 "${ZLIB_OPTIONS[@]}" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_FRAMEWORK=OFF \
  -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON

# libjpeg-turbo: the library alone (its tools take as long again). The size
# checks of the configure steps misread wasm32's 4-byte size_t.
jpeg_options=(-DWITH_SIMD=0 -DENABLE_SHARED=0 -DENABLE_STATIC=1 -DWITH_TURBOJPEG=0 -DSIZE_T=4
  -DWITH_JPEG8=0 -DWITH_ARITH_ENC=1 -DWITH_ARITH_DEC=1)
key="${used_version[libjpeg-turbo]} $CFLAGS_WASM ${jpeg_options[*]}"
if ! built libjpeg "$key"; then
  configure libjpeg "${src_dir[libjpeg-turbo]}" "${jpeg_options[@]}"
  cmake --build "$dir/build/libjpeg" -j "$jobs" --target jpeg-static >>"$dir/build/libjpeg.log" 2>&1 ||
    log_tail "$dir/build/libjpeg.log"
  cp "$dir/build/libjpeg/libjpeg.a" "$stage/lib/"
  cp "$dir/build/libjpeg/jconfig.h" "${src_dir[libjpeg-turbo]}"/{jpeglib.h,jmorecfg.h,jerror.h} "$stage/include/"
  mkdir -p "$stage/lib/pkgconfig"
  cp "$dir/build/libjpeg/pkgscripts/libjpeg.pc" "$stage/lib/pkgconfig/"
  mark libjpeg "$key"
fi

# libtiff with the codecs our decoder reads through zlib and libjpeg: deflate,
# JPEG, old JPEG, and the built-in ones (LZW, PackBits, CCITT, ThunderScan,
# NeXT, LogLuv). The web build lacks those the desktop's libtiff gets from
# further libraries: WebP, ZSTD, LZMA, JBIG and LERC (libdeflate only speeds
# up deflate, which zlib reads the same).
cmake_build tiff tiff "${ZLIB_OPTIONS[@]}" "${JPEG_OPTIONS[@]}" \
  -DHAVE_SIZEOF_SIZE_T=TRUE -DSIZEOF_SIZE_T=4 \
  -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF \
  -Dtiff-deprecated=OFF -Dcxx=OFF \
  -Dzlib=ON -Djpeg=ON -Dold-jpeg=ON -Dlibdeflate=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
  -Djpeg12=OFF

# FreeType renders the caption band only: no further libraries.
cmake_build freetype freetype "${ZLIB_OPTIONS[@]}" \
  -DBUILD_SHARED_LIBS=OFF -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
  -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON

# libwebp and its demuxer (animations, EXIF); neither tools nor the muxer.
# Without threads (the engine has none; the pixels are the same) and
# without SIMD (as the engine).
cmake_build libwebp libwebp \
  -DBUILD_SHARED_LIBS=OFF -DWEBP_ENABLE_SIMD=OFF -DWEBP_USE_THREAD=OFF -DWEBP_BUILD_ANIM_UTILS=OFF \
  -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF \
  -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_LIBWEBPMUX=OFF -DWEBP_BUILD_WEBPMUX=OFF \
  -DWEBP_BUILD_EXTRAS=OFF -DWEBP_BUILD_WEBP_JS=OFF

# libde265: the decoder library alone, its x86 vector code left out.
cmake_build libde265 libde265 \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF -DDISABLE_SSE=ON

# libheif with libde265 built in, as Debian has it but without the AV1 and
# encoder plugins, plugin loading or threads. Two of its own changes for
# emscripten builds are undone: its libde265 plugin skips HEVC's deblocking
# and SAO filters there (faster, but other pixels than the desktop's), and it
# brings JavaScript bindings for its own libheif.js that the engine does not
# use.
h=${src_dir[libheif]}
edit "$h/libheif/plugins/heif_decoder_libde265.cc" \
  '/de265_set_parameter_bool(decoder->ctx, DE265_DECODER_PARAM_DISABLE_\(DEBLOCKING\|SAO\), 1);/d' \
  DE265_DECODER_PARAM_DISABLE_
edit "$h/libheif/heif.cc" '/#include "heif_emscripten.h"/d' heif_emscripten.h
cmake_build libheif libheif "${ZLIB_OPTIONS[@]}" \
  -DBUILD_SHARED_LIBS=OFF -DENABLE_PLUGIN_LOADING=OFF -DWITH_EXAMPLES=OFF \
  -DWITH_LIBDE265=ON -DWITH_LIBDE265_PLUGIN=OFF -DWITH_X265=OFF -DWITH_DAV1D=OFF \
  -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF -DWITH_SvtEnc=OFF -DWITH_RAV1E=OFF \
  -DWITH_DEFLATE_HEADER_COMPRESSION=ON -DENABLE_MULTITHREADING_SUPPORT=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Doxygen=ON
# Its pkg-config file leaves out the zlib it reads compressed headers with.
grep -q '^Requires.private:.*zlib' "$stage/lib/pkgconfig/libheif.pc" ||
  sed -i 's/^Requires\.private:.*/& zlib/' "$stage/lib/pkgconfig/libheif.pc"

if [ $with_avif = 1 ]; then
  # dav1d, the AV1 decoder Debian's libavif picks first, cross-built with
  # meson, without its x86 assembly. Its meson file compiles wasm with
  # threads (shared memory), which the engine does not use: left out, dav1d's
  # single-thread path (libavif asks for one thread) needs none.
  d=${src_dir[dav1d]}
  edit "$d/meson.build" "s/^    thread_dependency = dependency('threads')\$/    thread_dependency = dependency('', required: false)/" \
    "thread_dependency = dependency('threads')"
  dav1d_options=(--buildtype=release -Ddefault_library=static -Denable_asm=false -Denable_tools=false
    -Denable_tests=false -Denable_examples=false -Denable_docs=false -Dxxhash_muxer=disabled)
  key="${used_version[dav1d]} $CFLAGS_WASM ${dav1d_options[*]}"
  if ! built dav1d "$key"; then
    echo "build-web-deps: building dav1d"
    rm -rf "$dir/build/dav1d"
    cat > "$dir/build/emscripten.cross" <<EOF
[binaries]
c = 'emcc'
cpp = 'em++'
ar = 'emar'
ranlib = 'emranlib'
strip = 'true'
pkg-config = 'pkg-config'

[built-in options]
c_args = ['${CFLAGS_WASM// /\', \'}']

[host_machine]
system = 'emscripten'
cpu_family = 'wasm32'
cpu = 'wasm32'
endian = 'little'
EOF
    { meson setup --cross-file "$dir/build/emscripten.cross" --prefix "$stage" --libdir lib \
        "${dav1d_options[@]}" "$dir/build/dav1d" "$d" &&
      ninja -C "$dir/build/dav1d" -j "$jobs" && ninja -C "$dir/build/dav1d" install; } >"$dir/build/dav1d.log" 2>&1 ||
      log_tail "$dir/build/dav1d.log"
    mark dav1d "$key"
  fi

  # libyuv: Debian's libavif is built with it and uses it for some of its
  # conversions (alpha among them), so the engine's is too.
  key="${used_version[libyuv]} $CFLAGS_WASM $CXXFLAGS_WASM"
  # Its CMake file makes a static and a shared library of one name, which
  # emscripten cannot tell apart: its sources are all there is to build.
  if ! built libyuv "$key"; then
    echo "build-web-deps: building libyuv"
    y=${src_dir[libyuv]}
    rm -rf "$dir/build/libyuv" && mkdir -p "$dir/build/libyuv"
    # shellcheck disable=SC2016,SC2086
    (cd "$y/source" && printf '%s\n' *.cc) |
      xargs -P "$jobs" -I{} sh -c 'em++ $1 -I"$2/include" -c "$2/source/$3" -o "$4/${3%.cc}.o"' _ \
        "$CXXFLAGS_WASM" "$y" {} "$dir/build/libyuv" >"$dir/build/libyuv.log" 2>&1 ||
      log_tail "$dir/build/libyuv.log"
    rm -f "$stage/lib/libyuv.a"
    emar rcs "$stage/lib/libyuv.a" "$dir/build/libyuv"/*.o
    cp -r "$y/include/." "$stage/include/"
    cat > "$stage/lib/pkgconfig/libyuv.pc" <<EOF
prefix=$stage
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libyuv
Description: YUV conversion and scaling
Version: ${used_version[libyuv]%-*}
Libs: -L\${libdir} -lyuv
Cflags: -I\${includedir}
EOF
    mark libyuv "$key"
  fi

  # libavif: the decoder library with dav1d, as Debian's picks it first.
  cmake_build libavif libavif \
    -DBUILD_SHARED_LIBS=OFF -DAVIF_CODEC_DAV1D=ON -DAVIF_CODEC_AOM=OFF -DAVIF_CODEC_LIBGAV1=OFF \
    -DAVIF_CODEC_RAV1E=OFF -DAVIF_CODEC_SVT=OFF -DAVIF_BUILD_APPS=OFF -DAVIF_BUILD_TESTS=OFF \
    -DAVIF_BUILD_GDK_PIXBUF=OFF -DAVIF_BUILD_MAN_PAGES=OFF -DAVIF_ENABLE_WERROR=OFF
fi

# --- the cache entry ---------------------------------------------------------
# Only what a static link needs: headers, archives and pkg-config files. The
# pkg-config files find their prefix beside themselves, and list what the
# libraries need in Requires and Libs: a static link through CMake's
# pkg_check_modules reads only those. (-lstdc++ and -pthread are a native
# link's: emscripten brings its own C++ library and runs without threads.)
# A run killed outright may have left its half entry: this run holds the
# entry's lock, so none of them is in use.
rm -rf "$cache/.tmp-$entry_key".*
tmp=$(mktemp -d "$cache/.tmp-$entry_key.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 1' INT TERM HUP
chmod 755 "$tmp"
mkdir -p "$tmp/prefix/lib"
cp -r "$stage/include" "$tmp/prefix/"
cp "$stage"/lib/*.a "$tmp/prefix/lib/"
cp -r "$stage/lib/pkgconfig" "$tmp/prefix/lib/"
if [ $with_avif = 0 ]; then   # what an earlier run in DIR may have built
  rm -rf "$tmp"/prefix/lib/{libdav1d.a,libyuv.a,libavif.a} "$tmp"/prefix/lib/pkgconfig/{dav1d,libyuv,libavif}.pc \
    "$tmp"/prefix/include/{dav1d,libyuv,libyuv.h,avif}
fi
for pc in "$tmp"/prefix/lib/pkgconfig/*.pc; do
  awk -v stage="$stage" '
    { gsub(stage, "${pcfiledir}/../..") }
    /^Requires\.private:/ { sub(/^Requires\.private:/, ""); requires = requires " " $0; next }
    /^Libs\.private:/ { sub(/^Libs\.private:/, ""); libs = libs " " $0; next }
    /^Requires:/ { sub(/^Requires:/, ""); requires = $0 requires; next }
    /^Libs:/ { sub(/^Libs:/, ""); libs = $0 libs; next }
    { print }
    END {
      gsub(/(^| )(-lstdc\+\+|-pthread|-lpthread)( |$)/, " ", libs)
      gsub(/  +/, " ", libs); gsub(/  +/, " ", requires)
      print "Requires:" requires
      print "Libs:" libs
    }' "$pc" > "$pc.new"
  mv "$pc.new" "$pc"
done

# Each library the engine links must link statically on its own flags: a
# call into its decoder, which reaches what that needs, links without
# undefined symbols.
link_check() {  # link_check <pkg-config module> <header> <statements>
  local m=$1 flags
  flags=$(PKG_CONFIG_LIBDIR="$tmp/prefix/lib/pkgconfig" pkg-config --cflags --libs "$m") ||
    { echo "build-web-deps: pkg-config cannot read $m" >&2; exit 1; }
  printf '#include <%s>\nint main() { %s }\n' "$2" "$3" > "$dir/build/link-$m.cpp"
  # shellcheck disable=SC2086
  em++ -fexceptions -Werror "$dir/build/link-$m.cpp" $flags -o "$dir/build/link-$m.js" >"$dir/build/link-$m.log" 2>&1 ||
    { cat "$dir/build/link-$m.log" >&2; echo "build-web-deps: $m does not link with: $flags" >&2; exit 1; }
}
link_check libwebp webp/decode.h 'return WebPDecodeRGB(nullptr, 0, nullptr, nullptr) != nullptr;'
link_check libwebpdemux webp/demux.h 'WebPDemuxDelete(WebPDemux(nullptr));'
link_check libheif libheif/heif.h 'heif_context* c = heif_context_alloc();
  heif_context_read_from_memory_without_copy(c, nullptr, 0, nullptr); heif_context_free(c);'
if [ $with_avif = 1 ]; then
  link_check libavif avif/avif.h 'avifDecoder* d = avifDecoderCreate(); avifImage* i = avifImageCreateEmpty();
  avifDecoderReadMemory(d, i, nullptr, 0); avifImageDestroy(i); avifDecoderDestroy(d);'
fi

{
  stamp_text
  for s in "${SOURCES[@]}"; do [ -z "${used_version[$s]:-}" ] || echo "built $s ${used_version[$s]}"; done
  for s in "${missing[@]}"; do echo "missing $s"; done
} > "$tmp/prefix/.versions"
# This run holds the entry's lock: an entry without its .versions is a
# damaged one, replaced. The rename puts the whole entry in place at once.
rm -rf "$entry"
mv -T "$tmp" "$entry"
trap - EXIT
use_entry
