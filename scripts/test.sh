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
# A failed end-to-end scenario keeps what its world saw under
# capturas/e2e/fallos/; the summaries of this run's failures are printed again
# last, where the tail of a long log shows them.
inicio=$(mktemp)
trap 'rm -f "$inicio"' EXIT
estado=0
ctest --output-on-failure -j "${NUVARO_JOBS:-$(nproc)}" "$@" || estado=$?
if [ "$estado" -ne 0 ] && [ -d capturas/e2e/fallos ]; then
  find capturas/e2e/fallos -name resumen.txt -newer "$inicio" | sort | while read -r r; do
    echo
    cat "$r"
  done
fi
exit "$estado"
