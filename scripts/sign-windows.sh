#!/usr/bin/env bash
# Signs one Windows program in place with Authenticode (SHA-256) and an
# RFC 3161 time stamp, with Debian's osslsigncode. The key comes from the
# environment, as scripts/release.sh describes:
#   HOLLOWMERE_SIGN_PKCS12         a .p12/.pfx file, or
#   HOLLOWMERE_SIGN_PKCS11_MODULE  a PKCS#11 module and
#   HOLLOWMERE_SIGN_PKCS11_URI     the key's (and certificate's) URI on it
#   HOLLOWMERE_SIGN_PASSWORD_FILE  the file's password or the token's PIN
#   HOLLOWMERE_TIMESTAMP_URL       the time-stamp server
# The password is handed over as a file name only, so it appears in no
# command line, log or build folder.
# makensis runs this for the installer and its uninstaller.
set -euo pipefail

if [[ $# -ne 1 || ! -f $1 ]]; then
  echo "sign-windows: usage: sign-windows.sh FILE" >&2
  exit 2
fi
file=$1

key_args=()
if [[ -n ${HOLLOWMERE_SIGN_PKCS12:-} ]]; then
  key_args=(-pkcs12 "$HOLLOWMERE_SIGN_PKCS12")
elif [[ -n ${HOLLOWMERE_SIGN_PKCS11_MODULE:-} ]]; then
  uri=${HOLLOWMERE_SIGN_PKCS11_URI:?sign-windows: HOLLOWMERE_SIGN_PKCS11_URI names the key on the token}
  # A URI with the PIN in it would put the PIN on a command line.
  if [[ $uri == *pin-value=* ]]; then
    echo "sign-windows: give the PIN in HOLLOWMERE_SIGN_PASSWORD_FILE, not in the URI" >&2
    exit 1
  fi
  key_args=(-pkcs11module "$HOLLOWMERE_SIGN_PKCS11_MODULE" -pkcs11cert "$uri" -key "$uri")
else
  echo "sign-windows: no certificate given" >&2
  exit 1
fi
if [[ -n ${HOLLOWMERE_SIGN_PASSWORD_FILE:-} ]]; then
  key_args+=(-readpass "$HOLLOWMERE_SIGN_PASSWORD_FILE")
fi
timestamp_url=${HOLLOWMERE_TIMESTAMP_URL:?sign-windows: HOLLOWMERE_TIMESTAMP_URL names the time-stamp server}

# osslsigncode writes a new file; the signed one replaces the original only
# when signing succeeded.
signed="$file.signing"
trap 'rm -f -- "$signed"' EXIT
rm -f -- "$signed"
log=$(osslsigncode sign "${key_args[@]}" -h sha256 -ts "$timestamp_url" \
  -in "$file" -out "$signed" 2>&1) || {
  printf '%s\n' "$log" >&2
  echo "sign-windows: signing $file failed" >&2
  exit 1
}
mv -f -- "$signed" "$file"
