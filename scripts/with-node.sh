#!/usr/bin/env bash
# Runs a command with the page's Node first on PATH: the system's when it fits
# the page's lock file, else the one scripts/setup.sh installed into
# build/node. The page's build in CMake goes through here, and so can a
# command of your own, e.g. (cd ui && ../scripts/with-node.sh npm test).
set -euo pipefail
source "$(dirname "$0")/node.sh"
use_page_node
exec "$@"
