#!/bin/sh
# Processor cost of recording (see grabar_cpu.mjs).
#   bench/grabar_cpu.sh [BUILD_DIR] [seconds]
set -eu
raiz=$(cd "$(dirname "$0")/.." && pwd)
b=$(cd "${1:-$raiz/build}" && pwd)
export NUVARO_E2E_APP="$b/src/mirtavolens"
export NUVARO_E2E_APOYO="$b/tests/nuvaro_e2e_apoyo"
export NUVARO_E2E_WEBDRIVER="${NUVARO_E2E_WEBDRIVER:-WebKitWebDriver}"
export NUVARO_E2E_TMP="$b/bench-datos/grabar-cpu"
export NUVARO_E2E_CAPTURAS="$b/bench-datos/grabar-cpu/capturas"
mkdir -p "$NUVARO_E2E_TMP" "$NUVARO_E2E_CAPTURAS"
exec node "$raiz/bench/grabar_cpu.mjs" "${2:-60}"
