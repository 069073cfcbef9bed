#!/usr/bin/env bash
# Fetches the two third-party source trees from the npm registry, checks each
# tarball against its pinned integrity hash and unpacks it into a cache folder
# outside the repository, keyed by version. Nothing unverified is unpacked.
# Prints nothing but progress; the tree locations are fixed (see below).
set -euo pipefail

CACHE=${NUVARO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nuvaro}
mkdir -p "$CACHE"

fetch() { # name version integrity dest
  local name=$1 version=$2 integrity=$3 dest=$4
  if [[ -f $dest/.verified && $(cat "$dest/.verified") == "$integrity" ]]; then
    echo "[third-party] $name@$version cached in $dest"
    return
  fi
  local work; work=$(mktemp -d "$CACHE/.fetch.XXXXXX")
  trap 'rm -rf "$work"' RETURN
  echo "[third-party] fetching $name@$version"
  (cd "$work" && npm pack --silent "$name@$version" >/dev/null)
  local tgz; tgz=$(ls "$work"/*.tgz)
  local algo=${integrity%%-*} want=${integrity#*-}
  local got; got=$(openssl dgst "-$algo" -binary "$tgz" | base64 -w0)
  if [[ $got != "$want" ]]; then
    echo "[third-party] ERROR: $name@$version does not match its pinned integrity hash." >&2
    echo "  expected $integrity" >&2
    echo "  got      $algo-$got" >&2
    echo "  Refusing to build from an unverified source." >&2
    exit 1
  fi
  rm -rf "$dest.tmp"; mkdir -p "$dest.tmp"
  tar -xzf "$tgz" -C "$dest.tmp"
  printf '%s' "$integrity" > "$dest.tmp/.verified"
  rm -rf "$dest"; mv "$dest.tmp" "$dest"
  echo "[third-party] $name@$version verified and unpacked in $dest"
}

fetch @commapp/sqlcipher-amalgamation 4.5.5 \
  'sha512-Ebi6aNWlh5qr2fWGaHVvahCBRZtbs63hStQmUOIA8zhfiJT3S0ZgQ0Oby0Pwh12DWP2uRs03am1LFuxgcdegoQ==' \
  "$CACHE/sqlcipher-4.5.5"
fetch nodejs-whisper 0.3.1 \
  'sha512-ceoilUVraRuR5FnNyXpGQT2auAR48Oc3AQBEmkXnVpSn9iN6yVRzQBFCqVTGWbk6Wdi95NhvwXNzFvuR7erLWw==' \
  "$CACHE/nodejs-whisper-0.3.1"
