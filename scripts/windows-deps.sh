#!/usr/bin/env bash
# Builds the libraries the Windows build links statically, with the mingw-w64
# toolchain, into build/windows-deps/: libzip from Debian's own source package
# (against Debian's zlib for mingw) and GoogleTest from the sources Debian
# ships in /usr/src/googletest. Quick when both are already there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build/windows-deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64.cmake
mkdir -p "$deps"

SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"

build_libzip() {
    [[ -f $prefix/lib/libzip.a && -f $prefix/include/zip.h ]] && return 0
    # apt-get source needs the source index; mirror the binary entries.
    local list=/etc/apt/sources.list.d/debian-src.sources
    if ! apt-get source --print-uris libzip >/dev/null 2>&1; then
        if [[ ! -f $list ]]; then
            echo "windows-deps: enabling Debian source packages ($list)" >&2
            sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                | $SUDO tee "$list" >/dev/null
        fi
        $SUDO apt-get update -qq
    fi
    local src=$deps/libzip-src
    rm -rf "$src" && mkdir -p "$src"
    (cd "$src" && apt-get source -qq libzip >/dev/null 2>&1)
    local dir
    dir=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name 'libzip-*' | head -n1)
    [[ -n $dir ]] || { echo "windows-deps: libzip source not unpacked" >&2; return 1; }
    echo "windows-deps: building $(basename "$dir") for Windows" >&2
    # Only what reading archives needs: deflate through zlib. Encrypted entries
    # are refused by the companion, so no crypto backend is built in.
    cmake -S "$dir" -B "$deps/libzip-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
        -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
        -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
        -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include >"$deps/libzip-configure.log"
    cmake --build "$deps/libzip-build" -j2 >"$deps/libzip-build.log"
    cmake --install "$deps/libzip-build" >/dev/null
    rm -rf "$src"
}

build_gtest() {
    [[ -f $prefix/lib/libgtest.a && -f $prefix/lib/libgtest_main.a ]] && return 0
    echo "windows-deps: building GoogleTest for Windows" >&2
    cmake -S /usr/src/googletest -B "$deps/gtest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF \
        >"$deps/gtest-configure.log"
    cmake --build "$deps/gtest-build" -j2 >"$deps/gtest-build.log"
    cmake --install "$deps/gtest-build" >/dev/null
}

# nlohmann-json is header-only: only its own folder is exposed to the
# Windows build, never the host's whole /usr/include.
link_json_headers() {
    mkdir -p "$prefix/include/hm-nlohmann"
    ln -sfn /usr/include/nlohmann "$prefix/include/hm-nlohmann/nlohmann"
}

build_libzip
build_gtest
link_json_headers
