#!/usr/bin/env bash
# Installs what building, running and testing the companion needs on a fresh
# Debian 12 machine: Debian's packages, a Node for the page when the system
# has none that fits (into build/node), the page's npm packages, and libzip
# built once from Debian's source. Quick when everything is already there: it
# only asks apt and npm for what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  cmake ninja-build g++ pkg-config git
  libwebkit2gtk-4.1-dev zlib1g-dev libx11-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev
  curl openssl python3 zip unzip strace time
  xvfb xauth webkit2gtk-driver chromium x11-utils xdotool
  clang-16 libclang-rt-16-dev
  webp librsvg2-bin imagemagick icoutils
  fonts-dejavu-core
)
# The window tests read what the app put on the clipboard, as another program would.
APT_PACKAGES+=(xclip)
# The unpack benchmark compares against bsdtar (and unzip, above).
APT_PACKAGES+=(libarchive-tools)
# Release signatures: libsodium checks them (linked statically); minisign
# makes them, for the maker's scripts, the dev service and the tests.
APT_PACKAGES+=(libsodium-dev minisign)
# The Linux install's checks: the desktop entry and the AppStream metadata.
APT_PACKAGES+=(desktop-file-utils appstream)
# libzip is built from Debian's source package, for Linux and for Windows:
# dpkg-dev unpacks it (apt-get source).
APT_PACKAGES+=(dpkg-dev)
# The Windows build: cross compiler, zlib for it, Wine to run its tests and
# NSIS for its installer.
APT_PACKAGES+=(mingw-w64 libz-mingw-w64-dev wine wine64 nsis)
# Releases: Authenticode signing (from a .p12 or a PKCS#11 token, which the
# release test plays with SoftHSM2), the Debian package's check, and the
# fresh Debian root the test installs the package into.
APT_PACKAGES+=(osslsigncode libengine-pkcs11-openssl softhsm2 opensc lintian debootstrap)
# libsodium for Windows is built from Debian's source the way Debian builds
# it, which regenerates its configure script.
APT_PACKAGES+=(autoconf automake libtool)

# The page's Node: where the system has none that fits, setup installs one
# into build/node below, fetched with the system's npm, else Debian's.
if [[ -f ui/package.json ]]; then
  source scripts/node.sh
  if page_node_needs_debian_npm; then
    APT_PACKAGES+=(npm)
  fi
fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed'; then
    missing+=("$p")
  fi
done

# Turns apt's machine-readable status lines (APT::Status-Fd) into a line at
# every tenth of the download and of the installation, with counts, so a
# first install of some hundreds of packages shows that it is moving.
apt_progress() {
  local total=$1 line kind item rest percent message step=-1 shown=-1 files=0 unpacked=0 configured=0
  # dpkg reports some packages more than once (a package set up again by a
  # trigger): each is counted once.
  local -A unpacked_seen=() configured_seen=()
  while IFS= read -r line; do
    kind=${line%%:*}
    rest=${line#*:}       # item:percent:message
    item=${rest%%:*}
    rest=${rest#*:}       # percent:message
    percent=${rest%%:*}
    percent=${percent%%.*}
    message=${rest#*:}
    [[ $percent =~ ^[0-9]+$ ]] || continue
    case $kind in
      dlstatus)
        if [[ $message =~ ^Retrieving\ file\ ([0-9]+)\ of\ ([0-9]+) ]]; then
          files="${BASH_REMATCH[1]} of ${BASH_REMATCH[2]}"
        fi
        if ((step != 1)); then step=1; shown=-1; fi
        if ((percent / 10 > shown)); then
          shown=$((percent / 10))
          echo "setup: apt: downloading, ${percent} % (file ${files})" >&2
        fi
        ;;
      pmstatus)
        case $message in
          Unpacking\ *)
            [[ -n ${unpacked_seen[$item]:-} ]] || { unpacked_seen[$item]=1; unpacked=$((unpacked + 1)); } ;;
          Configuring\ *)
            [[ -n ${configured_seen[$item]:-} ]] || { configured_seen[$item]=1; configured=$((configured + 1)); } ;;
        esac
        if ((step != 2)); then step=2; shown=-1; fi
        if ((percent / 10 > shown)); then
          shown=$((percent / 10))
          echo "setup: apt: installing, ${percent} % (unpacked ${unpacked} of ${total}, set up ${configured} of ${total})" >&2
        fi
        ;;
      pmerror|media-change)
        echo "setup: apt: ${kind}: ${line#*:}" >&2
        ;;
    esac
  done
  if ((step == 2)); then
    echo "setup: apt: done (${configured} of ${total} packages set up)" >&2
  fi
}

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  echo "setup: apt: updating the package lists" >&2
  $SUDO apt-get update -qq
  # What they bring with them: apt's own count of the packages it will install.
  total=$(apt-get install -s --no-install-recommends "${missing[@]}" | grep -c '^Inst ' || true)
  echo "setup: apt: ${total} packages to download and install (those above and what they need);" \
    "on a fresh machine this takes some minutes" >&2
  # apt's status goes to descriptor 3, into the pipe; its usual output is
  # dropped and its errors still reach the terminal. The descriptors are set
  # up inside sudo, which closes those above 2 that it is given. Untranslated
  # messages, which apt_progress reads.
  $SUDO bash -c 'DEBIAN_FRONTEND=noninteractive LC_MESSAGES=C apt-get install -y -qq --no-install-recommends \
    -o APT::Status-Fd=3 "$@" 3>&1 >/dev/null' apt-get "${missing[@]}" | apt_progress "$total"
fi

# The page's toolchain: a Node the lock file accepts (the system's, else one
# installed into build/node), then the lock file's packages, skipped when
# they are all present.
if [[ -f ui/package.json ]]; then
  if page_node_missing; then
    install_page_node
  fi
  use_page_node
  if [[ ! -d ui/node_modules ]] || [[ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
    echo "setup: installing npm packages" >&2
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi

# The libraries the Linux build links statically (libzip, built once).
bash scripts/linux-deps.sh
