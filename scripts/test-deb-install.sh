#!/usr/bin/env bash
# Installs a Debian package of the companion with apt into a fresh Debian 12
# root (debootstrap minbase, in a chroot, from the mirror apt uses here) and
# checks that the installed program opens its window under Xvfb there.
# The base system's packages and apt's downloads are kept in
# build/release-test/ between runs; the root itself is made anew each time
# and removed at the end.
# Usage: test-deb-install.sh PACKAGE.deb
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deb=$(realpath -- "$1")

cache=$root/build/release-test
chroot_dir=$cache/debian12-root
tarball=$cache/bookworm-minbase.tgz
cleanup() {
  # Whatever is mounted in the root, the test's binds and what debootstrap
  # mounted itself, deepest first.
  local m
  while read -r m; do
    umount -l -- "$m" 2>/dev/null || true
  done < <(awk -v root="$chroot_dir/" 'index($2, root) == 1 { print $2 }' /proc/self/mounts | sort -r)
  # Only once nothing of the host is mounted inside any more.
  if ! grep -qF " $chroot_dir/" /proc/self/mounts; then
    rm -rf --one-file-system -- "$chroot_dir"
  fi
  rm -rf -- "$cache/tarball-root"
}
trap cleanup EXIT

say() { echo "test-deb-install: $*" >&2; }

# The mirrors apt uses here: Debian's and its security archive.
sources_uris() {
  sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
  sed -n 's/^deb[[:space:]]\+\(http[^[:space:]]*\)[[:space:]].*/\1/p' /etc/apt/sources.list 2>/dev/null
}
mirror=$(sources_uris | grep -m1 '/debian/\?$' || true)
security=$(sources_uris | grep -m1 '/debian-security/\?$' || true)
: "${mirror:=http://deb.debian.org/debian}" "${security:=http://deb.debian.org/debian-security}"

mkdir -p -- "$cache/apt-archives/partial"
if [[ ! -s $tarball ]]; then
  say "fetching the Debian 12 base system (kept in ${tarball#"$root"/})"
  rm -rf -- "$cache/tarball-root"
  debootstrap --variant=minbase --make-tarball="$tarball.tmp" bookworm "$cache/tarball-root" "$mirror" >/dev/null
  mv -f -- "$tarball.tmp" "$tarball"
fi
rm -rf --one-file-system -- "$chroot_dir"
start=$SECONDS
debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$chroot_dir" "$mirror" >"$cache/debootstrap.log" 2>&1 \
  || { tail -n 30 "$cache/debootstrap.log" >&2; exit 1; }
say "fresh Debian 12 root made in $((SECONDS - start)) s"

# Plain binds made private: unmounting them can never take a mount of the
# host's with it, as a recursive shared bind of /dev could.
bind_private() { # bind_private SOURCE TARGET
  mount --bind "$1" "$2" && mount --make-private "$2"
}
mount -t proc proc "$chroot_dir/proc"
bind_private /sys "$chroot_dir/sys"
bind_private /dev "$chroot_dir/dev"
mount -t tmpfs -o mode=1777 shm "$chroot_dir/dev/shm"
bind_private "$cache/apt-archives" "$chroot_dir/var/cache/apt/archives"
cp -L /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
# With the release's updates, so that a dependency on a library version the
# build machine has can be met.
cat >"$chroot_dir/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security bookworm-security main
EOF
cp -- "$deb" "$chroot_dir/root/"

start=$SECONDS
chroot "$chroot_dir" apt-get update -qq >"$cache/apt.log" 2>&1 || { cat "$cache/apt.log" >&2; exit 1; }
chroot "$chroot_dir" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "/root/$(basename -- "$deb")" xvfb xauth x11-utils >>"$cache/apt.log" 2>&1 \
  || { tail -n 40 "$cache/apt.log" >&2; exit 1; }
say "apt installed the package and its dependencies in $((SECONDS - start)) s"

for f in usr/bin/hollowmere-companion usr/share/hollowmere-companion/installed-by-package-manager; do
  [[ -f $chroot_dir/$f ]] || { say "/$f is missing"; exit 1; }
done
ls "$chroot_dir"/usr/share/applications/*.desktop "$chroot_dir"/usr/share/metainfo/*.metainfo.xml >/dev/null

cat >"$chroot_dir/root/window.sh" <<'EOF'
#!/bin/sh
# Starts the installed program by its desktop entry's command and waits for
# its window.
export HOME=/root XDG_RUNTIME_DIR=/root/runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
command=$(sed -n 's/^Exec=//p' /usr/share/applications/*.desktop | head -n 1)
$command >/root/app.log 2>&1 &
app=$!
i=0
while [ $i -lt 180 ]; do
  if xwininfo -root -tree | grep -q '"HOLLOWMERE Companion"'; then
    kill $app
    exit 0
  fi
  kill -0 $app 2>/dev/null || break
  sleep 1
  i=$((i + 1))
done
kill $app 2>/dev/null
echo "no window; the program said:" >&2
cat /root/app.log >&2
exit 1
EOF
chmod +x "$chroot_dir/root/window.sh"
start=$SECONDS
chroot "$chroot_dir" xvfb-run -a -s "-screen 0 1280x1024x24" /root/window.sh
say "the installed program opened its window in $((SECONDS - start)) s"
