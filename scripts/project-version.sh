#!/usr/bin/env bash
# Prints the project's version, the one of project() in CMakeLists.txt, the
# only place it is written.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(hollowmere_companion VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
if [[ -z $version ]]; then
  echo "project-version: no version in CMakeLists.txt's project()" >&2
  exit 1
fi
echo "$version"
