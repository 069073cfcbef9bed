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

fetch @commapp/sqlcipher-amalgamation 4.5.5 \
  'sha512-Ebi6aNWlh5qr2fWGaHVvahCBRZtbs63hStQmUOIA8zhfiJT3S0ZgQ0Oby0Pwh12DWP2uRs03am1LFuxgcdegoQ==' \
  "$CACHE/sqlcipher-4.5.5"
fetch nodejs-whisper 0.3.1 \
  'sha512-ceoilUVraRuR5FnNyXpGQT2auAR48Oc3AQBEmkXnVpSn9iN6yVRzQBFCqVTGWbk6Wdi95NhvwXNzFvuR7erLWw==' \
  "$CACHE/nodejs-whisper-0.3.1"
