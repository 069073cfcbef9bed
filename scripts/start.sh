#!/usr/bin/env bash
# Installs, builds and starts Nuvaro.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${NUVARO_BUILD_DIR:-$root/build}

bash "$here/build.sh"
exec "$build/src/mirtavolens" "$@"
