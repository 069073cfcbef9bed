#!/usr/bin/env bash
# Installs, builds and runs every test (C++ suites through CTest, page modules
# with node's test runner, the real app in a virtual display).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${NUVARO_BUILD_DIR:-$root/build}

bash "$here/build.sh"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
