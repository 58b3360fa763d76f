#!/usr/bin/env bash
# Makes a release: builds what ships from a clean work tree into
# dist/<version>/ and prints each file with its size and SHA-256:
#   HollowmereCompanion-Setup-<version>.exe  the Windows installer
#   HollowmereCompanion.exe                  what the Windows self-update downloads
#   hollowmere-companion_<version>_amd64.deb the Debian package
#   hollowmere-companion                     what the Linux self-update downloads
#   SHA256SUMS                               sha256sum's format, the four files above
#   latest.json, linux-latest.json           the self-update's release records
#
# Usage: scripts/release.sh [VERSION]   (VERSION, when given, must be the project's)
#
# Environment:
#   HOLLOWMERE_SERVICE_BASE   the service the builds talk to (default: the
#                             placeholder of the release preset)
#   HOLLOWMERE_SIGN_PKCS12 with HOLLOWMERE_SIGN_PASSWORD_FILE, or
#   HOLLOWMERE_SIGN_PKCS11_MODULE with HOLLOWMERE_SIGN_PKCS11_URI (and the
#   PIN in HOLLOWMERE_SIGN_PASSWORD_FILE), and HOLLOWMERE_TIMESTAMP_URL:
#                             sign the Windows programs (scripts/sign-windows.sh);
#                             without them the release is unsigned
#
# Two runs on one commit give the same bytes (signed files apart from their
# signatures): every time inside comes from the last commit's time, and no
# build path is compiled in.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

say() { echo "release: $*" >&2; }
die() { say "$*"; exit 1; }

version=$(scripts/project-version.sh)
if (($# > 1)); then
  die "usage: scripts/release.sh [VERSION]"
fi
if (($# == 1)) && [[ $1 != "$version" ]]; then
  die "version $1 is not the project's version $version (CMakeLists.txt)"
fi

# A release is made of committed sources only, so that the commit names it.
if [[ -n $(git status --porcelain --untracked-files=normal) ]]; then
  git status --short >&2
  die "the work tree has changes that are not committed; commit or remove them first"
fi

signing=none
if [[ -n ${HOLLOWMERE_SIGN_PKCS12:-} ]]; then
  signing="the certificate in $(basename -- "$HOLLOWMERE_SIGN_PKCS12")"
elif [[ -n ${HOLLOWMERE_SIGN_PKCS11_MODULE:-} ]]; then
  signing="the PKCS#11 token key ${HOLLOWMERE_SIGN_PKCS11_URI:-}"
fi
if [[ $signing != none ]]; then
  [[ -n ${HOLLOWMERE_TIMESTAMP_URL:-} ]] \
    || die "signing needs a time-stamp server in HOLLOWMERE_TIMESTAMP_URL"
  if [[ -n ${HOLLOWMERE_SIGN_PASSWORD_FILE:-} && ! -r $HOLLOWMERE_SIGN_PASSWORD_FILE ]]; then
    die "cannot read HOLLOWMERE_SIGN_PASSWORD_FILE"
  fi
fi

export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
# Tools that honour neither of these still see one zone and one language.
export TZ=UTC LC_ALL=C.UTF-8
umask 022

bash scripts/setup.sh
bash scripts/windows-deps.sh

jobs=(-j2)
service_args=()
if [[ -n ${HOLLOWMERE_SERVICE_BASE:-} ]]; then
  service_args=("-DHOLLOWMERE_SERVICE_BASE=$HOLLOWMERE_SERVICE_BASE")
else
  say "HOLLOWMERE_SERVICE_BASE is not set: the builds talk to the placeholder service"
fi
# Paths compiled in (__FILE__ in assertions) are relative to the tree.
reproducible_flags="-ffile-prefix-map=$root=."
build_root=$root/build/release-dist

# ---- Linux ------------------------------------------------------------------
linux_build=$build_root/linux
cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DHOLLOWMERE_BUILD_TESTS=OFF -DHOLLOWMERE_BUILD_UI=ON -DHOLLOWMERE_BUILD_SHELL=ON \
  -DCMAKE_INSTALL_PREFIX=/usr "-DCMAKE_CXX_FLAGS=$reproducible_flags" \
  "${service_args[@]}" >/dev/null
nice -n 10 cmake --build "$linux_build" "${jobs[@]}" --target hollowmere-companion

# ---- Windows ----------------------------------------------------------------
windows_build=$build_root/windows
sign_command=""
[[ $signing != none ]] && sign_command=$root/scripts/sign-windows.sh
cmake -S . -B "$windows_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-w64.cmake" \
  -DHOLLOWMERE_BUILD_TESTS=OFF -DHOLLOWMERE_BUILD_UI=ON -DHOLLOWMERE_BUILD_SHELL=ON \
  "-DCMAKE_CXX_FLAGS=$reproducible_flags" "-DCMAKE_C_FLAGS=$reproducible_flags" \
  "-DHOLLOWMERE_SIGN_COMMAND=$sign_command" \
  "${service_args[@]}" >/dev/null
# Signing depends on the maker's key, which the build cannot see change: the
# installer and its payload are made anew each time.
rm -rf -- "$windows_build/installer"
rm -f -- "$windows_build/HollowmereCompanion-Setup-$version.exe"
nice -n 10 cmake --build "$windows_build" "${jobs[@]}" --target hollowmere-installer

# ---- the release folder -----------------------------------------------------
dist=$root/dist/$version
rm -rf -- "$dist"
mkdir -p -- "$dist"
cp -- "$windows_build/HollowmereCompanion-Setup-$version.exe" "$dist/"
cp -- "$windows_build/installer/payload/HollowmereCompanion.exe" "$dist/"

deb_name=hollowmere-companion_${version}_amd64.deb
bash scripts/make-deb.sh "$linux_build" "$version" "$dist/$deb_name"
say "lintian on the package:"
lintian --fail-on error "$dist/$deb_name" | sed 's/^/  /' >&2 \
  || die "lintian found errors in the package"
# The package's program is the file the Linux self-update downloads: the
# package says it was installed by the package manager with a file of its
# own, not with different bytes.
dpkg-deb --fsys-tarfile "$dist/$deb_name" | tar -xOf - ./usr/bin/hollowmere-companion >"$dist/hollowmere-companion"
chmod 755 "$dist/hollowmere-companion"

artifacts=(
  "HollowmereCompanion-Setup-$version.exe"
  HollowmereCompanion.exe
  "$deb_name"
  hollowmere-companion
)

# The self-update's two files get the maker's minisign signature when a key
# is given, bound to the name players download them under and this version;
# builds that carry release keys refuse them without it.
if [[ -n ${HOLLOWMERE_RELEASE_SECRET_KEY:-} ]]; then
  bash scripts/sign-release-file.sh "$dist/HollowmereCompanion.exe" "$version" HollowmereCompanion.exe
  bash scripts/sign-release-file.sh "$dist/hollowmere-companion" "$version" hollowmere-companion
  say "signed the self-update's files with $(basename -- "$HOLLOWMERE_RELEASE_SECRET_KEY") (upload each .minisig beside its file)"
else
  say "no HOLLOWMERE_RELEASE_SECRET_KEY: the self-update's files are not minisign-signed"
fi

(cd "$dist" && sha256sum -- "${artifacts[@]}" >SHA256SUMS)

# The records the service publishes at /download/companion/latest.json and
# /download/companion/linux/latest.json.
write_record() {
  local file=$1 path=$2 out=$3 size sha
  size=$(stat -c %s -- "$dist/$file")
  sha=$(sha256sum -- "$dist/$file" | cut -d' ' -f1)
  printf '{\n  "version": "%s",\n  "size": %s,\n  "sha256": "%s",\n  "file": "%s"\n}\n' \
    "$version" "$size" "$sha" "$path" >"$dist/$out"
}
write_record HollowmereCompanion.exe /download/companion/HollowmereCompanion.exe latest.json
write_record hollowmere-companion /download/companion/linux/hollowmere-companion linux-latest.json
touch -d "@$SOURCE_DATE_EPOCH" -- "$dist"/*

say "HOLLOWMERE Companion $version, commit $(git rev-parse --short HEAD), in ${dist#"$root"/}:"
minisigs=()
[[ -n ${HOLLOWMERE_RELEASE_SECRET_KEY:-} ]] && minisigs=(HollowmereCompanion.exe.minisig hollowmere-companion.minisig)
for f in "${artifacts[@]}" "${minisigs[@]}" SHA256SUMS latest.json linux-latest.json; do
  printf '  %-44s %10s bytes  %s\n' "$f" "$(stat -c %s -- "$dist/$f")" \
    "$(sha256sum -- "$dist/$f" | cut -d' ' -f1)" >&2
done
if [[ $signing == none ]]; then
  say "unsigned: no certificate was given (HOLLOWMERE_SIGN_PKCS12 or HOLLOWMERE_SIGN_PKCS11_MODULE)"
else
  say "signed with $signing, time-stamped by $HOLLOWMERE_TIMESTAMP_URL"
fi
