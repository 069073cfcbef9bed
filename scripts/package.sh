#!/usr/bin/env bash
# Builds Nuvaro as released (no test hooks, no test suites) in build-app/ (or
# $NUVARO_APP_BUILD_DIR), as scripts/start.sh does, and makes its Debian
# package: dist/nuvaro_<version>_<arch>.deb (or in $NUVARO_DIST_DIR).
# Install it with: sudo apt install ./dist/nuvaro_<version>_<arch>.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${NUVARO_APP_BUILD_DIR:-$root/build-app}
dist=${NUVARO_DIST_DIR:-$root/dist}

NUVARO_BUILD_DIR=$build bash "$here/build.sh" -DNUVARO_TEST_HOOKS=OFF -DNUVARO_BUILD_TESTS=OFF
mkdir -p "$dist"
# CPack stages the install under dist/_CPack_Packages; only the .deb stays.
trap 'rm -rf "$dist/_CPack_Packages"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$dist"
