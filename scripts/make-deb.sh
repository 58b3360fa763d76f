#!/usr/bin/env bash
# Makes the Debian package from a Linux release build: what `cmake --install`
# puts under /usr (the program, its desktop entry, icons and AppStream
# metadata), the package's copyright and changelog, the mark that tells the
# program the package manager updates it, and the dependencies that
# dpkg-shlibdeps finds in the program. File times are SOURCE_DATE_EPOCH,
# owners root, so one commit always gives the same package.
# Usage: make-deb.sh BUILD_DIR VERSION OUTPUT.deb
set -euo pipefail
build=$1 version=$2 out=$3
: "${SOURCE_DATE_EPOCH:?make-deb: SOURCE_DATE_EPOCH must be set}"

package=hollowmere-companion
maintainer=${HOLLOWMERE_MAINTAINER:-"HOLLOWMERE <companion@hollowmere.example>"}
work=$build/deb
stage=$work/root
rm -rf -- "$work"
mkdir -p -- "$stage/DEBIAN"

DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >/dev/null
# The program looks for this file beside its share folder: a copy that the
# package manager installed leaves updating to it.
mkdir -p -- "$stage/usr/share/$package"
echo "dpkg" >"$stage/usr/share/$package/installed-by-package-manager"

doc=$stage/usr/share/doc/$package
mkdir -p -- "$doc"
year=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y)
cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: HOLLOWMERE Companion

Files: *
Copyright: $year HOLLOWMERE
License: proprietary
 All rights reserved. A fan project, not affiliated with Lazy Bear Games or
 tinyBuild.
EOF
{
  echo "$package ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"

# dpkg-shlibdeps reads the package's name from a debian/control beside it.
mkdir -p -- "$work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$package" "$package" >"$work/debian/control"
shlib_depends=$(cd "$work" && dpkg-shlibdeps -O "-e${stage#"$work"/}/usr/bin/$package" 2>/dev/null \
  | sed -n 's/^shlibs:Depends=//p')
[[ -n $shlib_depends ]] || { echo "make-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# Sizes in KiB of the files' own lengths, as they do not depend on the
# file system the package was made on.
installed_size=$(find "$stage/usr" -type f -printf '%s\n' | awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $shlib_depends, curl, xdg-utils
Section: utils
Priority: optional
Homepage: $(sed -n 's/^HOLLOWMERE_SERVICE_BASE:STRING=//p' "$build/CMakeCache.txt")
Description: one-click join for the HOLLOWMERE Graveyard Keeper 2 co-op server
 Finds Graveyard Keeper 2, shows whether the HOLLOWMERE co-op server is up and
 who is on it, compares your game build with the server's, installs or
 updates the co-op mod with size and SHA-256 checks and automatic roll-back,
 moves known game-breaking plug-ins aside and starts the game through Steam
 straight into the server's lobby.
EOF

find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/$package"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
rm -f -- "$out"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out" >/dev/null
