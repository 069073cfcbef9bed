#!/usr/bin/env bash
# Installs, builds and starts Nuvaro. The app is built in its own folder
# (build-app/, or $NUVARO_APP_BUILD_DIR) without the hooks the tests drive and
# without the test suites.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${NUVARO_APP_BUILD_DIR:-$root/build-app}

NUVARO_BUILD_DIR=$build bash "$here/build.sh" -DNUVARO_TEST_HOOKS=OFF -DNUVARO_BUILD_TESTS=OFF
exec "$build/src/mirtavolens" "$@"
