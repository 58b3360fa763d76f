#!/usr/bin/env bash
# Signs one release file for the companion's check: FILE.minisig beside it,
# made by minisign with the secret key that HOLLOWMERE_RELEASE_SECRET_KEY
# names, carrying the trusted comment
#   hollowmere-release file:NAME version:VERSION
# NAME is the last segment of the address the file is downloaded from (by
# default FILE's own name): the companion refuses a signature that names
# another file or version.
#
#   scripts/sign-release-file.sh FILE VERSION [NAME]
#
# minisign asks for the key's password, if it has one, on the terminal.
set -euo pipefail

if (($# < 2 || $# > 3)); then
    echo "usage: $0 FILE VERSION [NAME]" >&2
    exit 2
fi
file=$1 version=$2 name=${3:-$(basename "$1")}
key=${HOLLOWMERE_RELEASE_SECRET_KEY:-}

[[ -n $key ]] || { echo "sign-release-file: set HOLLOWMERE_RELEASE_SECRET_KEY to the minisign secret key" >&2; exit 2; }
[[ -f $key ]] || { echo "sign-release-file: no secret key at $key" >&2; exit 1; }
[[ -f $file ]] || { echo "sign-release-file: no file at $file" >&2; exit 1; }
# The companion takes versions of ASCII letters, digits, "." and "-" only.
[[ $version =~ ^[A-Za-z0-9.-]{1,32}$ ]] || { echo "sign-release-file: odd version \"$version\"" >&2; exit 1; }
# The comment is one line of minisign's file; a name with white space or a
# slash could never be the last segment of a download address.
[[ -n $name && $name != *[[:space:]/]* ]] || { echo "sign-release-file: odd file name \"$name\"" >&2; exit 1; }
command -v minisign >/dev/null || { echo "sign-release-file: minisign is missing (Debian's minisign package)" >&2; exit 1; }

minisign -S -s "$key" -m "$file" -x "$file.minisig" \
    -c "HOLLOWMERE release $name $version" -t "hollowmere-release file:$name version:$version" >/dev/null
echo "signed $file -> $file.minisig" >&2
