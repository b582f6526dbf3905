#!/usr/bin/env bash
# Cross-builds the third-party libraries of the Windows program as static archives into
# $1 (default build/windows-deps/prefix), from Debian source packages of pinned versions; the
# LGPL-licensed HEVC decoder (libde265) is built as a DLL, shipped beside the programs so that
# it can be replaced. Only the libraries are built: no tools, tests or hand-written assembly
# (dav1d's C code is used), which keeps a cold build short.
# The prefix is kept between runs: it is rebuilt only when this script, the toolchain file or
# the cross compiler changed. zlib comes from libz-mingw-w64-dev, JSON from the Linux
# nlohmann-json3-dev headers, GoogleTest from /usr/src/googletest (libgtest-dev).
# Beside the libraries the prefix says where each file came from (owners.txt: path and Debian
# package) and keeps each package's copyright file in share/doc/<package>/copyright: the
# release packages ship the licences of what their programs were linked from.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=${1:-$root/build/windows-deps/prefix}
work=$(dirname "$prefix")
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# Exact versions, newest first (security updates included); the next one is used when the
# archive does not serve the first.
declare -A versions=(
  [libjpeg-turbo]="1:2.1.5-2 1:2.1.5-1"
  [libpng1.6]="1.6.39-2+deb12u6 1.6.39-2+deb12u5 1.6.39-2+deb12u4"
  [giflib]="5.2.1-2.5+deb12u1 5.2.1-2.5"
  [libwebp]="1.2.4-0.2+deb12u1 1.2.4-0.2"
  [dav1d]="1.0.0-2+deb12u1 1.0.0-2"
  [tiff]="4.5.0-6+deb12u5 4.5.0-6+deb12u4"
  [libde265]="1.0.11-1+deb12u4 1.0.11-1+deb12u2"
)

# What the libraries are made from: this script (the versions above, every option), the
# toolchain file, the cross compiler and the Debian packages whose files go in as they are.
stamp=$({
  cat "$0" "$toolchain"
  x86_64-w64-mingw32-gcc-posix --version
  dpkg-query -W -f='${Package} ${Version}\n' googletest libz-mingw-w64-dev nlohmann-json3-dev || true
} | sha256sum | cut -d' ' -f1)
if [ -f "$prefix/.stamp" ] && [ "$(cat "$prefix/.stamp")" = "$stamp" ]; then
  exit 0
fi
# A finished prefix is also kept outside the checkout, under its stamp, so that a fresh clone
# on the same machine takes it over instead of building it again.
cache="${VANTREL_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vantrel}/windows-deps-$stamp"
if [ -f "$cache/.stamp" ] && [ "$(cat "$cache/.stamp")" = "$stamp" ]; then
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  cp -a "$cache" "$prefix"
  echo "Windows libraries taken from $cache"
  exit 0
fi

"$root/scripts/debian-sources.sh"
rm -rf "$prefix" "$work/src" "$work/obj"
mkdir -p "$prefix" "$work/src" "$work/obj"
jobs=2

# Unpacks one source package (Debian patches applied) into $work/src/<package>.
fetch() {
  local package=$1 version dir="$work/src/$1"
  for version in ${versions[$package]}; do
    if (cd "$work/src" && apt-get source -qq --download-only "$package=$version" >/dev/null 2>&1); then
      # apt checked the archive hashes against the signed index; dpkg-source checks them again.
      dpkg-source -x "$work/src/${package}_${version#*:}.dsc" "$dir" >/dev/null 2>&1
      echo "$package $version" >> "$prefix/versions.txt"
      return 0
    fi
  done
  echo "no source of $package among: ${versions[$package]}" >&2
  return 1
}

# Records that the files (paths inside the prefix) came from the Debian package, whose
# copyright file is $3.
own() {
  local package=$1 copyright=$2 file
  shift 2
  install -D -m 644 "$copyright" "$prefix/share/doc/$package/copyright"
  for file in "$@"; do printf '%s\t%s\n' "${file#"$prefix"/}" "$package" >> "$prefix/owners.txt"; done
}

# Configures, builds and installs one CMake project as static libraries.
cmake_install() {
  local name=$1 source=$2
  shift 2
  local log="$work/obj/$name.log"
  mkdir -p "$work/obj"
  {
    cmake -S "$source" -B "$work/obj/$name" -G Ninja -Wno-dev \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVANTREL_WINDOWS_PREFIX="$prefix" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" &&
      cmake --build "$work/obj/$name" -j "$jobs" &&
      cmake --install "$work/obj/$name"
  } >"$log" 2>&1 || { cat "$log" >&2; echo "building $name failed" >&2; return 1; }
  local package=$name copyright=$source/debian/copyright
  [ "$name" = googletest ] && package=libgtest-dev copyright=/usr/share/doc/libgtest-dev/copyright
  mapfile -t installed <"$work/obj/$name/install_manifest.txt"
  own "$package" "$copyright" "${installed[@]}"
}

for package in "${!versions[@]}"; do fetch "$package"; done

cmake_install libjpeg-turbo "$work/src/libjpeg-turbo" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON

cmake_install libpng1.6 "$work/src/libpng1.6" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -Dld-version-script=OFF

cmake_install googletest /usr/src/googletest -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON

# giflib has no CMake build: its own Makefile makes the static archive.
make -C "$work/src/giflib" -j "$jobs" libgif.a \
  CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar CFLAGS="-std=gnu99 -O2 -Wall" >/dev/null
install -D -m 644 "$work/src/giflib/libgif.a" "$prefix/lib/libgif.a"
install -D -m 644 "$work/src/giflib/gif_lib.h" "$prefix/include/gif_lib.h"
own giflib "$work/src/giflib/debian/copyright" "$prefix/lib/libgif.a" "$prefix/include/gif_lib.h"

cmake_install libwebp "$work/src/libwebp" \
  -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
  -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
  -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF \
  -DWEBP_BUILD_LIBWEBPMUX=OFF

# libtiff with the codecs of scanner and camera files that have a library here (zlib, libjpeg).
cmake_install tiff "$work/src/tiff" \
  -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
  -Dzlib=ON -Djpeg=ON -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlerc=OFF -Dlibdeflate=OFF

# The DLL needs nothing but system DLLs: the C and C++ runtimes and threads are linked in, and
# only its own functions are exported (the programs link those runtimes themselves).
cmake_install libde265 "$work/src/libde265" \
  -DBUILD_SHARED_LIBS=ON -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF \
  -DCMAKE_SHARED_LINKER_FLAGS="-static -static-libgcc -static-libstdc++ -Wl,--exclude-libs,ALL"

# The LGPL asks that the library's source go with its binary: the Debian source package
# (upstream tarball, Debian changes, signed description) as it was fetched.
mkdir -p "$prefix/share/source/libde265"
cp "$work/src/"libde265_* "$prefix/share/source/libde265/"
mapfile -t installed < <(find "$prefix/share/source/libde265" -type f | sort)
own libde265 "$work/src/libde265/debian/copyright" "${installed[@]}"

# dav1d builds with meson; its C code only.
cat >"$work/obj/meson-cross.txt" <<CROSS
[binaries]
c = 'x86_64-w64-mingw32-gcc-posix'
ar = 'x86_64-w64-mingw32-ar'
strip = 'x86_64-w64-mingw32-strip'
windres = 'x86_64-w64-mingw32-windres'
pkgconfig = 'pkg-config'
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
{
  meson setup "$work/obj/dav1d" "$work/src/dav1d" --cross-file "$work/obj/meson-cross.txt" \
    --prefix "$prefix" --libdir lib --buildtype release --default-library static \
    -Denable_asm=false -Denable_tools=false -Denable_tests=false -Denable_examples=false \
    -Denable_docs=false &&
    ninja -C "$work/obj/dav1d" -j "$jobs" install
} >"$work/obj/dav1d.log" 2>&1 || { cat "$work/obj/dav1d.log" >&2; echo "building dav1d failed" >&2; exit 1; }
mapfile -t installed < <(sed -n 's|^\(/.*\)|\1|p' "$work/obj/dav1d/meson-logs/install-log.txt")
own dav1d "$work/src/dav1d/debian/copyright" "${installed[@]}"

# nlohmann/json is headers only: the Linux package's headers and CMake package serve as they are.
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
mapfile -t installed < <(find "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json" -type f | sort)
own nlohmann-json3-dev /usr/share/doc/nlohmann-json3-dev/copyright "${installed[@]}"

rm -rf "$work/obj"
echo "$stamp" > "$prefix/.stamp"
# Into the cache whole or not at all.
mkdir -p "$(dirname "$cache")"
rm -rf "$cache.partial"
cp -a "$prefix" "$cache.partial" && mv -T "$cache.partial" "$cache" ||
  echo "could not keep the Windows libraries in $cache" >&2
