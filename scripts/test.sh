#!/usr/bin/env bash
# Installs, builds and runs every test (C++ suites through CTest, page modules
# with node's test runner, the real app in a virtual display).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${NUVARO_BUILD_DIR:-$root/build}

bash "$here/build.sh" -DNUVARO_TEST_HOOKS=ON -DNUVARO_BUILD_TESTS=ON
cd "$build"
# No retries: a test that fails once has failed. Tests that drive real sound
# servers or measure real time run alone (RUN_SERIAL), tests that start the
# real app in a virtual display take turns (RESOURCE_LOCK), both set in
# tests/CMakeLists.txt.
ctest --output-on-failure -j "${NUVARO_JOBS:-$(nproc)}" "$@"
