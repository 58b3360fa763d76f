#!/usr/bin/env bash
# Brings what the Windows build needs into build/windows-deps/, with the
# mingw-w64 toolchain where something is built: libzip and libsodium from
# Debian's own source packages (libzip against Debian's zlib for mingw), GoogleTest from the
# sources Debian ships in /usr/src/googletest, and Microsoft's WebView2 SDK,
# restored from NuGet with dotnet in locked mode. Quick when all are there.
#
# Debian does not package the .NET SDK. Without dotnet the WebView2 SDK is
# left out with one line saying so, and the Windows build goes on without
# the window; under CI (CI=true) a missing dotnet is an error instead.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build/windows-deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64.cmake
mkdir -p "$deps"
source "$root/scripts/debian-source.sh"

# libzip reads the archives that the service sends, so it gets the stack
# protector like the companion's own code; the stamp makes a libzip built
# before that be built again.
libzip_flags=-fstack-protector-strong

build_libzip() {
    [[ -f $prefix/lib/libzip.a && -f $prefix/include/zip.h
        && $(cat "$prefix/lib/libzip.flags" 2>/dev/null) == "$libzip_flags" ]] && return 0
    local dir
    dir=$(debian_source libzip)
    echo "windows-deps: building $(basename "$dir") for Windows" >&2
    # Only what reading archives needs: deflate through zlib. Encrypted entries
    # are refused by the companion, so no crypto backend is built in.
    rm -rf "$deps/libzip-build"
    cmake -S "$dir" -B "$deps/libzip-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS="$libzip_flags" \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
        -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
        -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
        -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
        >"$deps/libzip-configure.log" 2>&1 || { cat "$deps/libzip-configure.log" >&2; return 1; }
    cmake --build "$deps/libzip-build" -j2 >"$deps/libzip-build.log" 2>&1 ||
        { cat "$deps/libzip-build.log" >&2; return 1; }
    cmake --install "$deps/libzip-build" >/dev/null
    echo "$libzip_flags" >"$prefix/lib/libzip.flags"
}

# libsodium checks the releases' signatures: built from Debian's source
# package as Debian builds it (autoreconf, then configure), static only, with
# the stack protector like libzip. The build writes only in its own copy of
# the source, so build/debian-src stays as fetched.
sodium_flags="-O2 -fstack-protector-strong"

build_libsodium() {
    [[ -f $prefix/lib/libsodium.a && -f $prefix/include/sodium.h
        && $(cat "$prefix/lib/libsodium.flags" 2>/dev/null) == "$sodium_flags" ]] && return 0
    local dir
    dir=$(debian_source libsodium)
    echo "windows-deps: building $(basename "$dir") for Windows" >&2
    rm -rf "$deps/libsodium-build"
    cp -a "$dir" "$deps/libsodium-build"
    (
        cd "$deps/libsodium-build"
        autoreconf -fi >"$deps/libsodium-configure.log" 2>&1
        CFLAGS="$sodium_flags" ./configure --host=x86_64-w64-mingw32 --prefix="$prefix" \
            --disable-shared --enable-static --disable-pie --with-pthreads=no \
            >>"$deps/libsodium-configure.log" 2>&1
    ) || { cat "$deps/libsodium-configure.log" >&2; return 1; }
    make -C "$deps/libsodium-build" -j2 >"$deps/libsodium-build.log" 2>&1 &&
        make -C "$deps/libsodium-build" install >>"$deps/libsodium-build.log" 2>&1 ||
        { tail -n 40 "$deps/libsodium-build.log" >&2; return 1; }
    echo "$sodium_flags" >"$prefix/lib/libsodium.flags"
}

build_gtest() {
    [[ -f $prefix/lib/libgtest.a && -f $prefix/lib/libgtest_main.a ]] && return 0
    echo "windows-deps: building GoogleTest for Windows" >&2
    cmake -S /usr/src/googletest -B "$deps/gtest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF \
        >"$deps/gtest-configure.log" 2>&1 || { cat "$deps/gtest-configure.log" >&2; return 1; }
    cmake --build "$deps/gtest-build" -j2 >"$deps/gtest-build.log" 2>&1 ||
        { cat "$deps/gtest-build.log" >&2; return 1; }
    cmake --install "$deps/gtest-build" >/dev/null
}

# nlohmann-json is header-only: only its own folder is exposed to the
# Windows build, never the host's whole /usr/include.
link_json_headers() {
    mkdir -p "$prefix/include/hm-nlohmann"
    ln -sfn /usr/include/nlohmann "$prefix/include/hm-nlohmann/nlohmann"
}

# The WebView2 SDK, exactly the version and content pinned by the lock file.
restore_webview2_sdk() {
    if ! command -v dotnet >/dev/null 2>&1; then
        if [[ ${CI:-} == true ]]; then
            echo "windows-deps: dotnet (the .NET SDK) is missing; CI needs it to restore the WebView2 SDK and build HollowmereCompanion.exe" >&2
            return 1
        fi
        echo "windows-deps: SKIPPED the Windows window (HollowmereCompanion.exe): its WebView2 SDK is restored from NuGet with dotnet (the .NET SDK), which is not installed and which Debian does not package" >&2
        return 0
    fi
    DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
        dotnet restore "$root/windows/webview2-sdk/WebView2Sdk.csproj" --locked-mode \
            --packages "$deps/nuget" --verbosity quiet >"$deps/webview2-restore.log" 2>&1 || {
        cat "$deps/webview2-restore.log" >&2
        echo "windows-deps: restoring the WebView2 SDK failed" >&2
        return 1
    }
}

build_libzip
build_libsodium
build_gtest
link_json_headers
restore_webview2_sdk
