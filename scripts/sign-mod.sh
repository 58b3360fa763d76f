#!/usr/bin/env bash
# Makes a co-op mod release ready to upload: a copy of the archive, its
# signature (ARCHIVE.minisig, see scripts/sign-release-file.sh) and the
# release record latest.json with its size and SHA-256, all in one folder.
#
#   HOLLOWMERE_RELEASE_SECRET_KEY=~/.hollowmere/release.key scripts/sign-mod.sh ARCHIVE VERSION [OUT]
#
# OUT defaults to dist/mod/VERSION. The record's "file" is
# HOLLOWMERE_MOD_PATH (default /download/files) + "/" + the archive's name,
# so upload the archive and its .minisig there, and latest.json as
# /download/latest.json. HOLLOWMERE_MOD_NAME sets the record's "name"
# (default "Cryptlink co-op").
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 2 || $# > 3)); then
    echo "usage: $0 ARCHIVE VERSION [OUT]" >&2
    exit 2
fi
archive=$1 version=$2 out=${3:-dist/mod/$2}
name=$(basename "$archive")
mod_path=${HOLLOWMERE_MOD_PATH:-/download/files}
display_name=${HOLLOWMERE_MOD_NAME:-Cryptlink co-op}

[[ -f $archive ]] || { echo "sign-mod: no archive at $archive" >&2; exit 1; }
# The companion downloads only from addresses of these characters.
[[ $name =~ ^[A-Za-z0-9._-]+$ && $name != *..* ]] ||
    { echo "sign-mod: the archive's name \"$name\" may hold only letters, digits, \".\", \"_\" and \"-\"" >&2; exit 1; }
[[ $mod_path =~ ^/[A-Za-z0-9/._-]*$ && $mod_path != *..* ]] ||
    { echo "sign-mod: odd HOLLOWMERE_MOD_PATH \"$mod_path\"" >&2; exit 1; }
size=$(stat -c %s "$archive")
# The companion refuses an empty archive or one over 200 MiB.
((size > 0 && size <= 209715200)) || { echo "sign-mod: odd size $size for the archive" >&2; exit 1; }

mkdir -p "$out"
if [[ $(realpath "$archive") != $(realpath -m "$out/$name") ]]; then
    cp "$archive" "$out/$name"
fi
scripts/sign-release-file.sh "$out/$name" "$version" "$name"
sha256=$(sha256sum "$out/$name" | cut -d' ' -f1)
python3 - "$out/latest.json" "$display_name" "$version" "${mod_path%/}/$name" "$size" "$sha256" <<'PY'
import json, sys
path, name, version, file, size, sha256 = sys.argv[1:]
with open(path, "w", encoding="utf-8") as f:
    json.dump({"name": name, "version": version, "file": file, "size": int(size), "sha256": sha256}, f, indent=2)
    f.write("\n")
PY
echo "ready to upload from $out: $name, $name.minisig, latest.json" >&2
