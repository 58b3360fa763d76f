#!/usr/bin/env bash
# Gathers what the installer packs into one folder: HollowmereCompanion.exe,
# signed there when a signing command is given (the build's own copy stays
# unsigned), and WebView2Loader.dll, which keeps Microsoft's signature.
# NSIS stores each file's time in the installer: with SOURCE_DATE_EPOCH set,
# as for a release, the files carry that time, so two builds of one commit
# make the same installer.
# Usage: make-payload.sh FOLDER EXE LOADER_DLL [SIGN_COMMAND]
set -euo pipefail
folder=$1 exe=$2 loader=$3 sign=${4:-}

mkdir -p -- "$folder"
cp -f -- "$exe" "$folder/HollowmereCompanion.exe"
cp -f -- "$loader" "$folder/WebView2Loader.dll"
if [[ -n $sign ]]; then
  "$sign" "$folder/HollowmereCompanion.exe"
fi
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  touch -d "@$SOURCE_DATE_EPOCH" -- "$folder/HollowmereCompanion.exe" "$folder/WebView2Loader.dll"
fi
