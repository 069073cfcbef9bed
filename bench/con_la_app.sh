#!/bin/sh
# Runs one of the real-app benchmarks with the paths of a build:
#   bench/con_la_app.sh <benchmark.mjs> <name> [BUILD_DIR] [argument]
set -eu
raiz=$(cd "$(dirname "$0")/.." && pwd)
guion=$1
nombre=$2
b=$(cd "${3:-$raiz/build}" && pwd)
export NUVARO_E2E_APP="$b/src/mirtavolens"
export NUVARO_E2E_APOYO="$b/tests/nuvaro_e2e_apoyo"
export NUVARO_E2E_WEBDRIVER="${NUVARO_E2E_WEBDRIVER:-WebKitWebDriver}"
export NUVARO_E2E_TMP="$b/bench-datos/$nombre"
export NUVARO_E2E_CAPTURAS="$b/bench-datos/$nombre/capturas"
mkdir -p "$NUVARO_E2E_TMP" "$NUVARO_E2E_CAPTURAS"
shift 3 2>/dev/null || shift $#
exec node "$raiz/bench/$guion" "$@"
