#!/usr/bin/env bash
# Puts the pages' two font families into web/fonts/: the Latin variable WOFF2
# files of Geist and Geist Mono and a copy of each family's licence (SIL Open
# Font License). The packages come from the npm registry at pinned versions,
# are checked against their pinned integrity hashes and unpacked into the
# cache folder outside the repository; nothing unverified is copied.
# The pages never fetch fonts at run time: web/fonts.css points at these files.
# Safe to run again and from any folder: files already in place are left alone.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
CACHE=${NUVARO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nuvaro}
DEST=$ROOT/web/fonts
mkdir -p "$CACHE" "$DEST"

source "$(dirname "${BASH_SOURCE[0]}")/lib/npm-verificado.sh"
fetch() { npm_verificado fonts "$@"; }

# Copies one file unless an identical copy is already there; the copy goes
# through a temporary name so a page never sees half a font.
place() { # from to
  local from=$1 to=$2
  if [[ ! -f $from ]]; then
    echo "[fonts] ERROR: $from is missing from the verified package." >&2
    exit 1
  fi
  if cmp -s "$from" "$to"; then
    return
  fi
  install -m 0644 "$from" "$to.tmp"
  mv -f "$to.tmp" "$to"
  echo "[fonts] installed $to"
}

GEIST=$CACHE/fontsource-geist-5.3.1
GEIST_MONO=$CACHE/fontsource-geist-mono-5.3.1

fetch @fontsource-variable/geist 5.3.1 \
  'sha512-s87HOQJ5W0CjbcUleorSPFCZHs/P8i/a3Pl/OWU6U0LAKJAY01HuwVe2JRshu0agZCQnuf8SYDZDp0RuBWN38w==' \
  "$GEIST"
fetch @fontsource-variable/geist-mono 5.3.1 \
  'sha512-v56FPkAweNYp/9XlfU2pTs+8nDAKDuP8VGyXty/95BDJjEuGftAY7sWQ58C7iQF2MXM4rL2zGlpzPDIEGJWebw==' \
  "$GEIST_MONO"

place "$GEIST/package/files/geist-latin-wght-normal.woff2" "$DEST/geist-latin-wght-normal.woff2"
place "$GEIST/package/LICENSE" "$DEST/LICENSE-geist.txt"
place "$GEIST_MONO/package/files/geist-mono-latin-wght-normal.woff2" "$DEST/geist-mono-latin-wght-normal.woff2"
place "$GEIST_MONO/package/LICENSE" "$DEST/LICENSE-geist-mono.txt"
# The minutes' PDF lays its text out with Pango, which reads plain TrueType
# only: the same Geist, unpacked from its WOFF2 (woff2_decompress writes the
# .ttf beside its input).
if ! cmp -s "$GEIST/package/files/geist-latin-wght-normal.woff2" "$DEST/.geist-ttf-de" || [[ ! -f $DEST/geist-latin-wght-normal.ttf ]]; then
  tmp=$(mktemp -d)
  cp "$GEIST/package/files/geist-latin-wght-normal.woff2" "$tmp/geist-latin-wght-normal.woff2"
  woff2_decompress "$tmp/geist-latin-wght-normal.woff2" >/dev/null
  install -m 0644 "$tmp/geist-latin-wght-normal.ttf" "$DEST/geist-latin-wght-normal.ttf.tmp"
  mv -f "$DEST/geist-latin-wght-normal.ttf.tmp" "$DEST/geist-latin-wght-normal.ttf"
  cp "$GEIST/package/files/geist-latin-wght-normal.woff2" "$DEST/.geist-ttf-de"
  rm -rf "$tmp"
  echo "[fonts] installed $DEST/geist-latin-wght-normal.ttf"
fi
echo "[fonts] web/fonts ready"
