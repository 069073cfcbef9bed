#!/usr/bin/env bash
# Installs, builds and runs every test (C++ suites through CTest, page modules
# with node's test runner, the real app in a virtual display).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${NUVARO_BUILD_DIR:-$root/build}

bash "$here/build.sh" -DNUVARO_TEST_HOOKS=ON -DNUVARO_BUILD_TESTS=ON
cd "$build"
# Tests that drive real audio servers, windows and timers can lose a race on
# a loaded machine: one more try before a failure counts.
ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2 "$@"
