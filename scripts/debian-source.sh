# Sourced by the scripts that build a library from Debian's own source
# package. debian_source PACKAGE prints the folder of the unpacked source,
# fetching it once into build/debian-src/PACKAGE; later builds reuse it.
#
# apt-get source needs Debian's source indexes. They are fetched with a
# private sources list (the system's entries as deb-src), state and cache
# folder under build/debian-src/apt, so the system's apt setup is never
# changed and no root rights are needed.

debian_source() {
    local package=$1
    local base
    base="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/debian-src"
    local dest=$base/$package dir
    dir=$(find "$dest" -mindepth 1 -maxdepth 1 -type d -name "$package-*" 2>/dev/null | head -n1)
    if [[ -n $dir && -f $dest/.complete ]]; then
        echo "$dir"
        return 0
    fi
    local apt=$base/apt f
    rm -rf "$apt" "$dest"
    mkdir -p "$dest" "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial"
    : >"$apt/sources.list"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $f ]] && sed -n -e 's/^deb\([[:space:]]\)/deb-src\1/p' "$f" >>"$apt/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] && sed -e 's/^Types:.*$/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
    done
    local options=(
        -o Dir::Etc::SourceList="$apt/sources.list"
        -o Dir::Etc::SourceParts="$apt/sources.list.d"
        -o Dir::State="$apt/state"
        -o Dir::Cache="$apt/cache"
        -o APT::Sandbox::User="$(id -un)"
    )
    apt-get "${options[@]}" update -qq >&2
    (cd "$dest" && apt-get "${options[@]}" source -qq "$package" >/dev/null 2>&1) || {
        echo "debian-source: apt-get source $package failed" >&2
        return 1
    }
    dir=$(find "$dest" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n1)
    [[ -n $dir ]] || { echo "debian-source: the source of $package was not unpacked" >&2; return 1; }
    touch "$dest/.complete"
    echo "$dir"
}
