#!/usr/bin/env bash
# Tests the release as a maker and a player meet it:
#  1. scripts/check-reproducible.sh: two unsigned releases from two clones
#     are byte for byte the same (each also passed lintian); the records and
#     checksums describe the files; a dirty tree and a wrong version are
#     refused;
#  2. in the first clone, a release signed with a throwaway CA's certificate
#     from a .p12, time-stamped by a loopback authority: the exe, the
#     installer, the uninstaller the build kept and the one the installer
#     writes when run silently under Wine verify against that CA with their
#     time stamps, WebView2Loader.dll does not, and a changed byte fails;
#     the same CA's key on a SoftHSM2 token signs the exe and the installer;
#  3. the Debian package is installed with apt into a fresh Debian 12 root
#     (debootstrap minbase in a chroot) and its program opens its window
#     under Xvfb there.
# Everything it makes is under build/ and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/release-test-keys.sh

bash scripts/setup.sh
version=$(scripts/project-version.sh)
cache=$root/build/release-test
work=$cache/run
rm -rf -- "$work"
mkdir -p -- "$work"
TSA_PID=""
WINE_PREFIX_DIR=""
keep_releases=0
cleanup() {
  [[ -n $TSA_PID ]] && kill "$TSA_PID" 2>/dev/null || true
  if [[ -n $WINE_PREFIX_DIR ]]; then
    WINEPREFIX=$WINE_PREFIX_DIR wineserver -k 2>/dev/null || true
  fi
  rm -rf -- "$work"
  # Two releases that differ stay for comparison.
  ((keep_releases)) || rm -rf -- "$root/build/reproducible"
}
trap cleanup EXIT

failed=()
passed=0
step() { echo "test-release: $*" >&2; }
check() { # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then
    step "ok: $what"
    passed=$((passed + 1))
  else
    step "FAILED: $what"
    failed+=("$what")
  fi
}

# ---- 1. reproducible --------------------------------------------------------
start=$SECONDS
check "two releases from two clones are the same" scripts/check-reproducible.sh --keep
((${#failed[@]} == 0)) || keep_releases=1
step "reproducibility check took $((SECONDS - start)) s"
clone=$root/build/reproducible/first
[[ -x $clone/scripts/release.sh ]] || { step "no clone to go on with"; exit 1; }
dist=$clone/dist/$version

check "the checksums list the four files" \
  bash -c "cd '$dist' && sha256sum --check --quiet SHA256SUMS && [[ \$(wc -l <SHA256SUMS) == 4 ]]"
check "the self-update records describe their files" python3 - "$dist" <<'EOF'
import hashlib, json, os, sys
d = sys.argv[1]
for record, name in (("latest.json", "HollowmereCompanion.exe"), ("linux-latest.json", "hollowmere-companion")):
    r = json.load(open(os.path.join(d, record)))
    data = open(os.path.join(d, name), "rb").read()
    assert list(r) == ["version", "size", "sha256", "file"], r
    assert r["size"] == len(data) and r["sha256"] == hashlib.sha256(data).hexdigest(), record
    assert r["file"].endswith("/" + name), r
EOF

check "a version that is not the project's is refused" bash -c "! '$clone/scripts/release.sh' 9.9.9 2>/dev/null"
echo "not committed" >"$clone/stray-file"
check "a work tree with changes is refused" bash -c "! '$clone/scripts/release.sh' 2>/dev/null"
rm -f -- "$clone/stray-file"

# ---- 2. signed --------------------------------------------------------------
keys=$work/keys
make_test_keys "$keys"
start_test_tsa "$keys"
make_test_token "$keys"

tamper() { # tamper FILE OUT: one byte of the signed content changed
  python3 -c 'import sys; b = bytearray(open(sys.argv[1], "rb").read()); b[0x200] ^= 1; open(sys.argv[2], "wb").write(b)' "$1" "$2"
}

# The uninstaller the installer writes: the installer runs silently in a
# Wine prefix of its own, into a folder of the test's.
installed_uninstaller() { # installed_uninstaller INSTALLER OUT
  local prefix=$work/wine-prefix
  WINE_PREFIX_DIR=$prefix
  rm -rf -- "$prefix"
  mkdir -p -- "$prefix"
  local wine_env=(WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
  env "${wine_env[@]}" wineboot --init >/dev/null 2>&1 || return 1
  env "${wine_env[@]}" wine "$1" /S '/D=C:\HollowmereTest' >/dev/null 2>&1 || true
  WINEPREFIX=$prefix wineserver -w 2>/dev/null || true
  cp -- "$prefix/drive_c/HollowmereTest/uninstall.exe" "$2"
}

signed_release() { # signed_release NAME ENV...
  local name=$1 out=$work/$1
  shift
  mkdir -p -- "$out"
  step "making a release signed with $name"
  if ! env "$@" HOLLOWMERE_TIMESTAMP_URL="$TSA_URL" "$clone/scripts/release.sh" >"$out/release.log" 2>&1; then
    tail -n 30 "$out/release.log" >&2
    return 1
  fi
  grep -q "signed with" "$out/release.log" || return 1
  if grep -qF -- "$(cat "$keys/p12.password")" "$out/release.log" \
    || grep -rqF -- "$(cat "$keys/p12.password")" "$clone/build/release-dist/windows/CMakeCache.txt"; then
    step "the password appears in the log or the build"
    return 1
  fi
  local ok=0
  verify_signed "$clone/dist/$version/HollowmereCompanion.exe" "$keys/ca.crt" || ok=1
  verify_signed "$clone/dist/$version/HollowmereCompanion-Setup-$version.exe" "$keys/ca.crt" || ok=1
  verify_signed "$clone/build/release-dist/windows/installer/uninstall.exe" "$keys/ca.crt" || ok=1
  # Microsoft's loader keeps Microsoft's signature only.
  if osslsigncode verify -in "$clone/build/release-dist/windows/installer/payload/WebView2Loader.dll" -CAfile "$keys/ca.crt" >/dev/null 2>&1; then
    step "WebView2Loader.dll was signed with our key"
    ok=1
  fi
  tamper "$clone/dist/$version/HollowmereCompanion.exe" "$out/tampered.exe"
  if verify_signed "$out/tampered.exe" "$keys/ca.crt" 2>/dev/null; then
    step "a changed byte still verified"
    ok=1
  fi
  # The self-update's files carry the maker's minisign signature, bound to
  # their download name and this version.
  local f
  for f in HollowmereCompanion.exe hollowmere-companion; do
    if ! minisign -V -q -p "$keys/minisign.pub" -m "$clone/dist/$version/$f" \
        || [[ $(sed -n 3p "$clone/dist/$version/$f.minisig") != "trusted comment: hollowmere-release file:$f version:$version" ]]; then
      step "$f has no good minisign signature"
      ok=1
    fi
  done
  if command -v wine >/dev/null; then
    if installed_uninstaller "$clone/dist/$version/HollowmereCompanion-Setup-$version.exe" "$out/uninstall.exe"; then
      verify_signed "$out/uninstall.exe" "$keys/ca.crt" || ok=1
    else
      step "the installer wrote no uninstaller under Wine"
      ok=1
    fi
  fi
  return $ok
}

minisign -G -W -p "$keys/minisign.pub" -s "$keys/minisign.key" >/dev/null
check "a release signed from a .p12 verifies" signed_release p12 \
  HOLLOWMERE_SIGN_PKCS12="$keys/signing.p12" HOLLOWMERE_SIGN_PASSWORD_FILE="$keys/p12.password" \
  HOLLOWMERE_RELEASE_SECRET_KEY="$keys/minisign.key"
# The token signs through the same script as the .p12; signing the files of
# the unsigned release with it spares a third release run.
token_signed() {
  local out=$work/token f
  mkdir -p -- "$out"
  cp -- "$root/build/reproducible/second-clone-in-a-longer-folder/dist/$version/HollowmereCompanion.exe" \
    "$root/build/reproducible/second-clone-in-a-longer-folder/dist/$version/HollowmereCompanion-Setup-$version.exe" "$out/"
  for f in "$out"/*.exe; do
    HOLLOWMERE_SIGN_PKCS11_MODULE=$TOKEN_MODULE HOLLOWMERE_SIGN_PKCS11_URI=$TOKEN_URI \
      HOLLOWMERE_SIGN_PASSWORD_FILE=$TOKEN_PIN_FILE HOLLOWMERE_TIMESTAMP_URL=$TSA_URL \
      scripts/sign-windows.sh "$f" || return 1
    verify_signed "$f" "$keys/ca.crt" || return 1
  done
}
check "the exe and the installer signed on a PKCS#11 token verify" token_signed

# ---- 3. the package in a fresh Debian 12 ------------------------------------
start=$SECONDS
check "the package installs with apt in a fresh Debian 12 root and opens its window" \
  scripts/test-deb-install.sh "$dist/hollowmere-companion_${version}_amd64.deb"
step "the fresh Debian 12 part took $((SECONDS - start)) s"

if ((${#failed[@]})); then
  printf 'test-release: failed: %s\n' "${failed[@]}" >&2
  echo "$passed passed, ${#failed[@]} failed"
  exit 1
fi
echo "$passed passed, 0 failed"
