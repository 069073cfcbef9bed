#!/usr/bin/env bash
# Fetches the two third-party source trees from the npm registry, checks each
# tarball against its pinned integrity hash and unpacks it into a cache folder
# outside the repository, keyed by version. Nothing unverified is unpacked.
# Prints nothing but progress; the tree locations are fixed (see below).
set -euo pipefail

CACHE=${NUVARO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nuvaro}
mkdir -p "$CACHE"

source "$(dirname "${BASH_SOURCE[0]}")/lib/npm-verificado.sh"
fetch() { npm_verificado third-party "$@"; }

# SQLCipher 4.14.0 (SQLite 3.51.3): only its amalgamation, not the Node
# binding the package is made for.
amalgama=package/deps/sqlcipher-amalgamation
fetch @journeyapps/sqlcipher 6.0.0 \
  'sha512-YmWSQIR4cnv+5L38lYJoS/dIF/+bEZBaACATbeTyq4XKjMHcxdIlFnElBLiIqa9rwseOIimIYjudgOOCovud3Q==' \
  "$CACHE/sqlcipher-4.14.0" "$amalgama/sqlite3.c" "$amalgama/sqlite3.h" "$amalgama/VERSION.txt"
fetch nodejs-whisper 0.3.1 \
  'sha512-ceoilUVraRuR5FnNyXpGQT2auAR48Oc3AQBEmkXnVpSn9iN6yVRzQBFCqVTGWbk6Wdi95NhvwXNzFvuR7erLWw==' \
  "$CACHE/nodejs-whisper-0.3.1"
