#!/usr/bin/env bash
# Checks that a release is reproducible: makes it twice with
# scripts/release.sh, from two clones of the last commit in folders of
# different names (and so at different times), and compares every file of
# dist/<version>/ byte for byte. Unsigned, since a signature holds the time
# of signing.
# The clones get this tree's dependency builds (build/linux-deps,
# build/windows-deps, build/debian-src, build/node, ui/node_modules), which
# setup would otherwise make again from the same pinned sources; the
# companion itself is built from nothing in each.
# Usage: check-reproducible.sh [--keep]   (--keep leaves the clones in
# build/reproducible/ for scripts/test-release.sh; else they are removed)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
keep=0
[[ ${1:-} == --keep ]] && keep=1

version=$(scripts/project-version.sh)
work=$root/build/reproducible
rm -rf -- "$work"
mkdir -p -- "$work"
cleanup() { ((keep)) || rm -rf -- "$work"; }
trap cleanup EXIT

clones=("$work/first" "$work/second-clone-in-a-longer-folder")
for clone in "${clones[@]}"; do
  git clone -q --no-hardlinks "$root" "$clone"
  for dep in build/linux-deps build/windows-deps build/debian-src build/node ui/node_modules; do
    if [[ -e $root/$dep ]]; then
      mkdir -p -- "$(dirname -- "$clone/$dep")"
      cp -a -- "$root/$dep" "$clone/$dep"
    fi
  done
done

for clone in "${clones[@]}"; do
  start=$SECONDS
  echo "reproducible: making the release in ${clone#"$root"/}" >&2
  # No signing key reaches these runs, whatever the caller's environment.
  env -u HOLLOWMERE_SIGN_PKCS12 -u HOLLOWMERE_SIGN_PKCS11_MODULE "$clone/scripts/release.sh" "$version" \
    >"$clone.log" 2>&1 || { tail -n 40 "$clone.log" >&2; echo "reproducible: the release failed" >&2; exit 1; }
  echo "reproducible: made in $((SECONDS - start)) s" >&2
done

first=${clones[0]}/dist/$version second=${clones[1]}/dist/$version
different=0
if ! diff <(cd "$first" && find . -printf '%P %s %m\n' | sort) \
          <(cd "$second" && find . -printf '%P %s %m\n' | sort) >&2; then
  echo "reproducible: the two releases hold different files" >&2
  different=1
fi
while IFS= read -r -d '' file; do
  name=${file#"$first"/}
  if ! cmp -s -- "$file" "$second/$name"; then
    echo "reproducible: $name differs between the two builds" >&2
    different=1
  fi
done < <(find "$first" -type f -print0)
if ((different)); then
  keep=1
  echo "reproducible: both releases are kept in ${work#"$root"/} for comparison" >&2
  exit 1
fi
echo "reproducible: $(find "$first" -type f | wc -l) files byte for byte the same" >&2
