#!/bin/sh
# Start-up time with a large library (see arranque.mjs).
#   bench/arranque.sh [BUILD_DIR] [starts]
set -eu
raiz=$(cd "$(dirname "$0")/.." && pwd)
b=$(cd "${1:-$raiz/build}" && pwd)
export NUVARO_E2E_APP="$b/src/mirtavolens"
export NUVARO_E2E_APOYO="$b/tests/nuvaro_e2e_apoyo"
export NUVARO_E2E_WEBDRIVER="${NUVARO_E2E_WEBDRIVER:-WebKitWebDriver}"
export NUVARO_E2E_TMP="$b/bench-datos/arranque"
export NUVARO_E2E_CAPTURAS="$b/bench-datos/arranque/capturas"
mkdir -p "$NUVARO_E2E_TMP" "$NUVARO_E2E_CAPTURAS"
exec node "$raiz/bench/arranque.mjs" "${2:-5}"
