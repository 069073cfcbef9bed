# Sourced by the install scripts: fetches one package from the npm registry
# with `npm pack`, checks the tarball against its pinned integrity hash and
# unpacks it into a cache folder. Nothing unverified is unpacked; a mismatch
# is a hard error. Paths given after the destination (inside the tarball, such
# as package/src/x.c) are the only ones unpacked; with none, all of it is.
# Expects $CACHE to exist.

npm_verificado() { # tag name version integrity dest [path inside the tarball...]
  local tag=$1 name=$2 version=$3 integrity=$4 dest=$5
  shift 5
  local piezas=("$@")
  if [[ -f $dest/.verified && $(cat "$dest/.verified") == "$integrity" ]]; then
    echo "[$tag] $name@$version cached in $dest"
    return
  fi
  local work; work=$(mktemp -d "$CACHE/.fetch.XXXXXX")
  echo "[$tag] fetching $name@$version"
  (cd "$work" && npm pack --silent "$name@$version" >/dev/null)
  local tgz; tgz=$(ls "$work"/*.tgz)
  local algo=${integrity%%-*} want=${integrity#*-}
  local got; got=$(openssl dgst "-$algo" -binary "$tgz" | base64 -w0)
  if [[ $got != "$want" ]]; then
    echo "[$tag] ERROR: $name@$version does not match its pinned integrity hash." >&2
    echo "  expected $integrity" >&2
    echo "  got      $algo-$got" >&2
    echo "  Refusing to use an unverified package." >&2
    rm -rf "$work"
    exit 1
  fi
  rm -rf "$dest.tmp"; mkdir -p "$dest.tmp"
  tar -xzf "$tgz" -C "$dest.tmp" "${piezas[@]}"
  printf '%s' "$integrity" > "$dest.tmp/.verified"
  rm -rf "$dest"; mv "$dest.tmp" "$dest"
  rm -rf "$work"
  echo "[$tag] $name@$version verified and unpacked in $dest"
}
