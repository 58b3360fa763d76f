#!/usr/bin/env bash
# Builds what the Linux build links statically into build/linux-deps/prefix:
# libzip from Debian's own source package, made for reading archives only
# (deflate through zlib, no crypto backend, no other compressors). Debian's
# shared libzip pulls in libcrypto at every start, which cost the command-line
# tool about half of a folder inspection's time. Quick when it is there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build/linux-deps
prefix=$deps/prefix
source "$root/scripts/debian-source.sh"

[[ -f $prefix/lib/libzip.a && -f $prefix/include/zip.h ]] && exit 0
mkdir -p "$deps"
dir=$(debian_source libzip)
echo "linux-deps: building $(basename "$dir") for Linux" >&2
# Encrypted entries and methods other than stored and deflate are refused by
# the companion, so no crypto backend and no other compressor is built in.
rm -rf "$deps/libzip-build"
cmake -S "$dir" -B "$deps/libzip-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    >"$deps/libzip-configure.log" 2>&1 || { cat "$deps/libzip-configure.log" >&2; exit 1; }
cmake --build "$deps/libzip-build" -j2 >"$deps/libzip-build.log" 2>&1 || { cat "$deps/libzip-build.log" >&2; exit 1; }
cmake --install "$deps/libzip-build" >/dev/null
