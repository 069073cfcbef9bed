#!/usr/bin/env bash
# Installs what the project needs (idempotent), then configures and builds it
# into build/ (or $NUVARO_BUILD_DIR). Arguments are passed on to CMake's
# configure step (scripts/start.sh turns the test hooks off that way).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${NUVARO_BUILD_DIR:-$root/build}

if [[ ${NUVARO_SKIP_INSTALL:-0} != 1 ]]; then
  bash "$here/install-deps.sh"
fi
bash "$here/fetch-third-party.sh"
if [[ -x $here/install-fonts.sh ]]; then bash "$here/install-fonts.sh"; fi

jobs=${NUVARO_JOBS:-$(nproc)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$jobs"
